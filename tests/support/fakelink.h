// A scripted transport for driver tests: records what is sent and answers from
// a responder, one reply chunk per receive.
#pragma once

#include "device/errors.h"
#include "device/link.h"

#include <QByteArray>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

class FakeLink : public Link {
public:
    // Given each command as sent, returns the reply chunks to queue (none: no reply).
    using Responder = std::function<std::vector<QByteArray>(const QByteArray& sent)>;

    explicit FakeLink(bool usb = false, Responder r = {}) : usb_(usb), responder_(std::move(r)) {}

    bool isUsb() const override { return usb_; }
    bool isOpen() const override { return open_; }
    void close() override { open_ = false; }
    void send(const QByteArray& bytes) override {
        if (!open_) throw LinkError(LinkError::Kind::Closed, "Not connected");
        sent.push_back(bytes);
        if (responder_)
            for (const auto& chunk : responder_(bytes))
                chunks.push_back(chunk);
    }
    QByteArray recv(int n) override {
        if (chunks.empty()) throw LinkError(LinkError::Kind::Timeout, "timed out");
        QByteArray& front = chunks.front();
        QByteArray out = front.left(n);
        front.remove(0, out.size());
        if (front.isEmpty()) chunks.pop_front();
        return out;
    }
    QByteArray sendGet(const QByteArray& bytes, int n) override {
        send(bytes);
        QByteArray out;
        while (out.size() < n && !chunks.empty())
            out += recv(n - out.size());
        return out;
    }
    void setTimeout(double s) override { timeout_ = s; }
    double timeout() const override { return timeout_; }
    void discardInput() override { chunks.clear(); }
    // A fresh connection: whatever was still to come on the old one is gone.
    void reopen() override {
        chunks.clear();
        open_ = true;
        ++reopens;
    }
    int reopens = 0;

    // Sent commands as text.
    std::vector<std::string> sentText() const {
        std::vector<std::string> out;
        for (const auto& b : sent)
            out.push_back(b.toStdString());
        return out;
    }

    std::vector<QByteArray> sent;
    std::deque<QByteArray> chunks;

private:
    bool usb_;
    bool open_ = true;
    double timeout_ = 3.0;
    Responder responder_;
};

// A responder answering from a table of command texts (as given to bsend, so
// without the USB line feed); "cam,", "set,", "dis," and "dac," commands
// answer "OK\n" unless listed; anything else gets no reply.
inline FakeLink::Responder tableResponder(std::map<std::string, std::string> table, bool usb) {
    return [table = std::move(table), usb](const QByteArray& sent) -> std::vector<QByteArray> {
        std::string cmd = sent.toStdString();
        if (usb && !cmd.empty() && cmd.back() == '\n') cmd.pop_back();
        const auto it = table.find(cmd);
        if (it != table.end()) {
            if (it->second.empty()) return {};
            return {QByteArray::fromStdString(it->second)};
        }
        for (const char* p : {"cam,", "set,", "dis,", "dac,"})
            if (cmd.rfind(p, 0) == 0) return {QByteArray("OK\n")};
        return {};
    };
}
