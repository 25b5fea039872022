// A leak of our own made inside a slot that Qt's event loop calls. The leak
// check of sanitizer builds must report it (tests/lsan.supp may hide only
// allocations that system libraries make, never one made from our frame).
#include <QCoreApplication>
#include <QObject>
#include <QTimer>

namespace {

struct Owner : QObject {
    char* buffer = nullptr;
    void slot() {
        buffer = new char[333];
        buffer[0] = 'v';
        buffer = nullptr; // the only pointer is gone: a leak
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Owner owner;
    QTimer::singleShot(0, &owner, &Owner::slot);
    QTimer::singleShot(10, &app, &QCoreApplication::quit);
    return app.exec();
}
