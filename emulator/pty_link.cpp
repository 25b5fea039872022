/*
 * Carries a Session over a pseudo-terminal whose slave side is published through a symbolic link.
 * Bytes arriving at the master go from readMaster to the session, and its replies are queued in
 * outbuf_ and drained by writeMaster. The master is non-blocking, so both loops return to the Qt
 * event loop when nothing more can be moved. open has to succeed before any traffic, as it creates
 * the session and the notifiers.
 */
#include "pty_link.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace orvemu {

PtyLink::PtyLink(Instrument& inst, bool realTiming, QObject* parent)
    : QObject(parent), inst_(inst), realTiming_(realTiming) {}

PtyLink::~PtyLink() {
    // The notifiers go first because they watch master_, which must not be closed under them.
    readNote_.reset();
    writeNote_.reset();
    if (!link_.empty()) {
        // lstat looks at the link itself, so a regular file that has since taken its place is not
        // deleted.
        struct stat st {};
        if (lstat(link_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(link_.c_str());
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

bool PtyLink::open(const std::string& path) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        error_ = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    const char* name = ptsname(master_);
    if (!name) {
        error_ = "no pseudo-terminal name";
        return false;
    }
    device_ = name;
    slave_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY);
    if (slave_ < 0) {
        error_ = std::string("cannot open ") + device_ + ": " + std::strerror(errno);
        return false;
    }
    // Raw mode turns off echo, line editing and newline translation, which would otherwise alter
    // binary data or send replies back as input.
    termios tio{};
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    cfsetispeed(&tio, B1000000);
    cfsetospeed(&tio, B1000000);
    tcsetattr(slave_, TCSANOW, &tio);

    struct stat st {};
    // A link left by an earlier run is replaced even if its target is gone, since lstat does not
    // follow it; anything else at that path is refused.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error_ = path + " exists and is not a symbolic link";
            return false;
        }
        unlink(path.c_str());
    }
    if (symlink(device_.c_str(), path.c_str()) != 0) {
        error_ = "cannot link " + path + ": " + std::strerror(errno);
        return false;
    }
    link_ = path;

    session_ = new Session(
        inst_, LinkTiming{realTiming_, 100.0},
        [this](const QByteArray& b) {
            // writeMaster uses writeNote_, so the session must not send before that notifier
            // exists.
            outbuf_ += b;
            writeMaster();
        },
        [this] { outbuf_.clear(); }, this);
    readNote_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Read);
    writeNote_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Write);
    // A terminal with room is writable nearly all the time, so this notifier would fire
    // continuously; writeMaster enables it only while bytes are left over.
    writeNote_->setEnabled(false);
    connect(readNote_.get(), &QSocketNotifier::activated, this, &PtyLink::readMaster);
    connect(writeNote_.get(), &QSocketNotifier::activated, this, &PtyLink::writeMaster);
    return true;
}

void PtyLink::readMaster() {
    char buf[4096];
    QByteArray got;
    while (true) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<int>(n));
            continue;
        }
        break;
    }
    if (!got.isEmpty()) session_->receive(got);
}

void PtyLink::writeMaster() {
    while (!outbuf_.isEmpty()) {
        const ssize_t n =
            ::write(master_, outbuf_.constData(), static_cast<size_t>(outbuf_.size()));
        // A partial write removes just the accepted bytes, so the remainder goes out later in
        // order.
        if (n > 0) {
            outbuf_.remove(0, static_cast<int>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break; // full: wait until the terminal can take more
    }
    writeNote_->setEnabled(!outbuf_.isEmpty());
}

} // namespace orvemu
