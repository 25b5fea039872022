#include "mainwindow/emittingstream.h"

#include <QtCore/QTextCodec>
#include <QtCore/QTextDecoder>

// Unbuffered: every write is passed on at once, so text shows as it arrives.
// The decoder keeps an incomplete UTF-8 sequence until its last byte comes.
class StreamCapture::Buffer : public std::streambuf {
public:
    explicit Buffer(EmittingStream& sink)
        : sink_(sink), decoder_(QTextCodec::codecForName("UTF-8")->makeDecoder()) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        emitText(&ch, 1);
        return c;
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (n > 0) emitText(s, static_cast<int>(n));
        return n;
    }

private:
    void emitText(const char* s, int n) {
        const QString text = decoder_->toUnicode(s, n);
        if (!text.isEmpty()) sink_.write(text);
    }

    EmittingStream& sink_;
    std::unique_ptr<QTextDecoder> decoder_;
};

StreamCapture::StreamCapture(std::ostream& stream, EmittingStream& sink)
    : stream_(stream), previous_(nullptr), buffer_(std::make_unique<Buffer>(sink)) {
    stream_.flush();
    previous_ = stream_.rdbuf(buffer_.get());
}

StreamCapture::~StreamCapture() {
    if (stream_.rdbuf() == buffer_.get()) stream_.rdbuf(previous_);
}
