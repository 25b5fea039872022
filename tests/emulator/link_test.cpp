// orvemu as a process: raw bytes over TCP and over the pseudo-terminal.
#include "emu_helpers.h"
#include "support/orvemu_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Wall-clock milliseconds. The deadlines of both link classes are built on it, so a step of the
// system clock during a test shortens or lengthens a wait.
qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Blocking TCP client for the tests. No event loop runs here, so the socket makes progress only
// inside its waitFor calls, and each method has to make one of them to see new data.
class Client {
public:
    explicit Client(int port) {
        sock_.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        ok_ = sock_.waitForConnected(5000);
    }
    bool ok() const { return ok_; }
    void send(const QByteArray& b) {
        sock_.write(b);
        sock_.waitForBytesWritten(2000);
    }
    // Reads until n bytes have arrived or the deadline passes.
    QByteArray readBytes(int n, int timeoutMs = 5000) {
        // On a timeout the bytes received so far are returned, so callers compare the size to tell
        // a full reply from a short one.
        QByteArray got;
        const qint64 end = nowMs() + timeoutMs;
        while (got.size() < n && nowMs() < end) {
            // The buffer is checked first because waitForReadyRead waits for new data and would
            // sit out its 50 ms when the reply has already been buffered.
            if (sock_.bytesAvailable() == 0 && !sock_.waitForReadyRead(50)) continue;
            // Takes no more than is still wanted. A surplus stays in the socket for the next read,
            // where drain() can expose it.
            got += sock_.read(n - got.size());
        }
        return got;
    }
    // Reads one line (up to and including the line feed).
    QByteArray readLine(int timeoutMs = 5000) {
        QByteArray got;
        const qint64 end = nowMs() + timeoutMs;
        while (!got.endsWith('\n') && nowMs() < end) {
            if (sock_.bytesAvailable() == 0 && !sock_.waitForReadyRead(50)) continue;
            // One byte at a time, so that a second reply arriving in the same packet is left for
            // the next call.
            got += sock_.read(1);
        }
        return got;
    }
    // For text replies only: pixel data may contain the byte 0x0A and would end the line early.
    // Use send() with readBytes() for those.
    QByteArray ask(const QByteArray& cmd) {
        send(cmd);
        return readLine();
    }
    // Bytes that arrive within the given time.
    QByteArray drain(int ms) {
        // Runs for the whole time even when data comes early, so an empty result means silence
        // over the full period.
        QByteArray got;
        const qint64 end = nowMs() + ms;
        while (nowMs() < end) {
            sock_.waitForReadyRead(20);
            got += sock_.readAll();
        }
        return got;
    }
    bool waitClosed(int timeoutMs) {
        const qint64 end = nowMs() + timeoutMs;
        while (nowMs() < end) {
            if (sock_.state() == QAbstractSocket::UnconnectedState) return true;
            // The state changes only while the socket is being serviced, so this wait is what lets
            // a close by the peer be noticed. Data that comes in meanwhile is thrown away.
            sock_.waitForReadyRead(50);
            sock_.readAll();
        }
        return sock_.state() == QAbstractSocket::UnconnectedState;
    }

private:
    QTcpSocket sock_;
    bool ok_ = false;
};

TEST(EmulatorTcp, StartsPrintsPortServesAndEndsOnSigterm) {
    OrvemuProcess emu;
    ASSERT_NE(emu.port(), 0);
    Client c(emu.port());
    ASSERT_TRUE(c.ok());
    EXPECT_TRUE(c.ask("info\n").startsWith("ORV-WM "));
    // The client is still connected here, so an open connection must not keep the process from
    // ending with status 0.
    EXPECT_EQ(emu.stop(), 0);
}

TEST(EmulatorTcp, SigintEndsItWithStatusZero) {
    OrvemuProcess emu;
    ASSERT_NE(emu.port(), 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(emu.pid()), SIGINT), 0);
    EXPECT_EQ(emu.waitEnded(10000), 0);
}

TEST(EmulatorTcp, CommandsWithAndWithoutLineFeed) {
    OrvemuProcess emu;
    Client c(emu.port());
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.ask("get,version"), "86\n");
    EXPECT_EQ(c.ask("cam,time,13\n"), "OK\n");
    EXPECT_EQ(c.ask("cam,fov,1000,0,1,2591\n"), "OK\n");
    // The first four numbers repeat the cam,fov arguments and the last one is the 13 set by
    // cam,time.
    EXPECT_EQ(c.ask("cam,vars"), "1000 0 1 2591 0 13\n");
    // The row comes back in hexadecimal: 3E8 is 1000.
    EXPECT_EQ(c.ask("get,row"), "3E8\n");
    EXPECT_TRUE(c.ask("pressure,%f").endsWith("\n"));
    EXPECT_EQ(c.ask("set,ctemp,20.5"), "OK\n");
    EXPECT_EQ(c.ask("get,ctemp"), "20.5\n");
    // Two line-fed commands in one send answer in order.
    c.send("get,sID\nget,avgcnt\n");
    EXPECT_EQ(c.readLine(), "1\n");
    EXPECT_EQ(c.readLine(), "1\n");
    // A command cut in two sends is put together.
    c.send("cam,fov,1000,");
    c.send("0,1,2591\n");
    EXPECT_EQ(c.readLine(), "OK\n");
}

TEST(EmulatorTcp, PixelRepliesHaveTheWindowsByteCount) {
    OrvemuProcess emu;
    Client c(emu.port());
    ASSERT_TRUE(c.ok());
    struct Win {
        int r, c, nr, nc;
    };
    for (const Win w : {Win{1000, 0, 1, 2591}, Win{990, 1400, 19, 19}, Win{0, 0, 13, 2591}}) {
        ASSERT_EQ(
            c.ask(QString("cam,fov,%1,%2,%3,%4\n").arg(w.r).arg(w.c).arg(w.nr).arg(w.nc).toUtf8()),
            "OK\n");
        // The window's nr and nc are one less than the counts, and a pixel takes two bytes: nc =
        // 2591 gives 2 * 2592 = 5184 bytes a row, nc = 19 gives 40.
        const int row = 2 * (w.nc + 1);
        c.send("sfi\n");
        EXPECT_EQ(c.readBytes(row).size(), row);
        c.send("sse\n");
        EXPECT_EQ(c.readBytes(row).size(), row);
        c.send("cam,bsnap\n");
        // The whole window, nr + 1 rows: 40 * 20 = 800 bytes for the small one and 5184 * 14 =
        // 72576 for the largest.
        EXPECT_EQ(c.readBytes(row * (w.nr + 1), 10000).size(), row * (w.nr + 1));
        // Bytes too many from sfi or sse would have slid into the following reads, so this one
        // check covers all three replies.
        EXPECT_TRUE(c.drain(100).isEmpty()) << "no byte more than the window";
    }
    c.send("disp,dump");
    EXPECT_EQ(c.readBytes(1024).size(), 1024);
}

TEST(EmulatorTcp, ClientsShareOneInstrumentAndControlCommandsWork) {
    OrvemuProcess emu;
    Client a(emu.port()), b(emu.port());
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a.ask("cam,time,77\n"), "OK\n");
    EXPECT_EQ(b.ask("cam,vars"), "1000 0 1 2591 0 77\n");

    EXPECT_EQ(b.ask("emu,wavelength,781.0"), "OK\n");
    const QList<QByteArray> truth = b.ask("emu,truth").trimmed().split(' ');
    ASSERT_EQ(truth.size(), 5);
    EXPECT_NEAR(truth[0].toDouble(), 781.0, 0.005);

    // Waiting for b's OK makes sure the stall is in force before a sends. It swallows one reply:
    // the first "ver" stays silent and the second is answered.
    EXPECT_EQ(b.ask("emu,stall,1"), "OK\n");
    a.send("ver");
    EXPECT_TRUE(a.drain(200).isEmpty());
    EXPECT_EQ(a.ask("ver"), "0.5.6\n");

    EXPECT_EQ(b.ask("emu,short"), "OK\n");
    a.send("sfi\n");
    // Asks for the full 5184 bytes so that the wait runs out; exactly half of them, 2592, may
    // come.
    EXPECT_EQ(a.readBytes(5184, 500).size(), 2592);

    EXPECT_EQ(b.ask("emu,garble"), "OK\n");
    a.send("ver");
    // Read by count, since a garbled reply need not end in a line feed. The length stays that of
    // "0.5.6\n"; only the content differs.
    const QByteArray g = a.readBytes(6, 2000);
    EXPECT_EQ(g.size(), 6);
    EXPECT_NE(g, "0.5.6\n");

    // Sent without waiting for a reply, because the command closes b's own connection too.
    b.send("emu,drop");
    EXPECT_TRUE(a.waitClosed(3000));
    EXPECT_TRUE(b.waitClosed(3000));
    Client again(emu.port());
    ASSERT_TRUE(again.ok()) << "the port keeps listening";
    EXPECT_EQ(again.ask("ver"), "0.5.6\n");
    EXPECT_EQ(emu.stop(), 0);
}

TEST(EmulatorTcp, StoredParametersPersistInTheEepromFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = QDir(dir.path()).filePath("orv.eeprom");
    {
        OrvemuProcess emu(1, {"--eeprom", file});
        Client c(emu.port());
        ASSERT_TRUE(c.ok());
        EXPECT_EQ(c.ask("set,qcal,780.5,-0.0085,-1.1e-07,2.5e-12"), "OK\n");
        EXPECT_EQ(c.ask("set,rcol,1652.5"), "OK\n");
        // The first process must have ended before the second one opens the same file.
        EXPECT_EQ(emu.stop(), 0);
    }
    OrvemuProcess emu(1, {"--eeprom", file});
    Client c(emu.port());
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.ask("get,qcal"), "780.5 -0.0085 -1.1e-07 2.5e-12\n");
    EXPECT_EQ(c.ask("get,rcol"), "1652.5\n");
}

TEST(EmulatorTcp, RealTimingWaitsForTheExposure) {
    QStringList args{"--timing", "real"}; // the later option wins
    OrvemuProcess emu(1, args);
    Client c(emu.port());
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.ask("cam,time,4125\n"), "OK\n"); // about 300 ms
    const qint64 t0 = nowMs();
    c.send("sfi\n");
    EXPECT_EQ(c.readBytes(5184, 5000).size(), 5184);
    // The clock started before the send and stops after the last byte; 250 leaves slack below the
    // nominal 300 ms.
    EXPECT_GE(nowMs() - t0, 250);
}

// The serial link over the pseudo-terminal.
class Pty {
public:
    explicit Pty(const QString& path) {
        const qint64 end = nowMs() + 5000;
        while (fd_ < 0 && nowMs() < end) {
            // Retried until the path can be opened or 5 s pass. O_NOCTTY keeps the pseudo-terminal
            // from becoming the test's controlling terminal, and O_NONBLOCK keeps later reads from
            // hanging.
            fd_ = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (fd_ < 0) ::usleep(20000);
        }
        if (fd_ >= 0) {
            termios t{};
            tcgetattr(fd_, &t);
            // Raw mode turns off echo, line buffering and the translation of control characters,
            // which would otherwise alter pixel bytes and send replies back as commands.
            cfmakeraw(&t);
            tcsetattr(fd_, TCSANOW, &t);
        }
    }
    ~Pty() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void send(const QByteArray& b) {
        // A failed ASSERT leaves only this method; the calling test goes on. A partial write
        // counts as a failure.
        ASSERT_EQ(::write(fd_, b.constData(), static_cast<size_t>(b.size())), b.size());
    }
    QByteArray read(int n, int timeoutMs) {
        QByteArray got;
        const qint64 end = nowMs() + timeoutMs;
        while (got.size() < n && nowMs() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[8192];
            const ssize_t k =
                ::read(fd_, buf, std::min<size_t>(sizeof buf, static_cast<size_t>(n - got.size())));
            if (k > 0) got.append(buf, static_cast<int>(k));
        }
        return got;
    }
    QByteArray readLine(int timeoutMs = 3000) {
        QByteArray got;
        const qint64 end = nowMs() + timeoutMs;
        while (!got.endsWith('\n') && nowMs() < end)
            got += read(1, static_cast<int>(std::max<qint64>(1, end - nowMs())));
        return got;
    }

private:
    int fd_ = -1;
};

TEST(EmulatorPty, UsbLinkAnswersLinesAndIgnoresEmptyOnes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = QDir(dir.path()).filePath("orv-usb");
    OrvemuProcess emu(1, {"--pty", link});
    ASSERT_NE(emu.port(), 0);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    Pty p(link);
    ASSERT_TRUE(p.ok());
    p.send("info\n");
    EXPECT_TRUE(p.readLine().startsWith("ORV-WM "));
    // A command that ends in a line feed goes out followed by an empty line.
    p.send("temp,0\n\n");
    const QByteArray t = p.readLine();
    EXPECT_TRUE(t.endsWith("\n")) << t.constData();
    p.send("cam,fov,1000,0,1,2591\n\n");
    // Had the empty line after temp,0 been answered, that answer would be read here in place of
    // OK.
    EXPECT_EQ(p.readLine(), "OK\n");
    p.send("get,row\n");
    EXPECT_EQ(p.readLine(), "3E8\n");
    // Row read: the command bytes unchanged, exactly the row's bytes back.
    p.send("sfi\n");
    EXPECT_EQ(p.read(5184, 3000).size(), 5184);
    EXPECT_TRUE(p.read(1, 150).isEmpty()) << "the empty line got no reply";
    p.send("\n");
    EXPECT_TRUE(p.read(1, 150).isEmpty());
}

TEST(EmulatorPty, FlushDropsPendingOutput) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = QDir(dir.path()).filePath("orv-usb");
    // Real timing: the serial link sends about 100 bytes a millisecond, so a
    // 72 kB block takes most of a second and "ufl" catches it half-way.
    OrvemuProcess emu(1, {"--pty", link, "--timing", "real"});
    Pty p(link);
    ASSERT_TRUE(p.ok());
    p.send("cam,fov,0,0,13,2591\n");
    EXPECT_EQ(p.readLine(), "OK\n");
    p.send("cam,bsnap\n");
    const QByteArray first = p.read(2000, 3000);
    EXPECT_EQ(first.size(), 2000);
    p.send("ufl\n");
    // At about 100 bytes a millisecond the whole 72576-byte block needs some 730 ms, so without
    // the flush it would arrive complete within 1500 ms and the next check would fail. The long
    // read also clears what was already under way, leaving the reply to "ver" on its own.
    const QByteArray rest = p.read(72576, 1500);
    EXPECT_LT(first.size() + rest.size(), 72576);
    p.send("ver\n");
    EXPECT_EQ(p.readLine(), "0.5.6\n");
}

} // namespace

int main(int argc, char** argv) {
    // Qt's process and socket classes expect an application object, so it is created before the
    // tests run and outlives them.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
