/*
 * Provides the shared dialog base, spinner and failure boxes. A failing handler run through
 * wrap_except() is logged, turned into rich text and passed to showBox(), which either opens a
 * modal box or calls the installed hook. Pictures are loaded through vekPixmap(), which registers
 * the resources first.
 */
#include "vekui/vekkit.h"

#include "vekui/vekdevice.h"
#include "vekui/veklog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPalette>

// Stands outside the unnamed namespace because Q_INIT_RESOURCE does not work inside one.
static void initVekResources() {
    Q_INIT_RESOURCE(vekwave);
}

namespace {

// A function-local static is built on first use, so a hook can be set at any point of start-up.
VekBoxHook& boxHook() {
    static VekBoxHook hook;
    return hook;
}

void showBox(const QString& rich, QWidget* parent, const QString& title) {
    if (boxHook()) {
        boxHook()(title, rich);
        return;
    }
    QMessageBox box(QMessageBox::Critical, title, rich, QMessageBox::Ok, parent);
    // Set explicitly so the markup is rendered without relying on Qt's guess at the format.
    box.setTextFormat(Qt::RichText);
    box.exec();
}

// Counts the theme as dark when the window background is darker than its text.
bool darkMode() {
    const QPalette p = QApplication::palette();
    return p.color(QPalette::Window).lightness() < p.color(QPalette::WindowText).lightness();
}

} // namespace

// An empty hook brings the real boxes back.
void setVekBoxHook(VekBoxHook hook) {
    boxHook() = std::move(hook);
}

QPixmap vekPixmap(const QString& file) {
    initVekResources();
    return QPixmap(":/" + file);
}

QIcon VekIcon() {
    return QIcon(vekPixmap("vekonis_ico.png"));
}

// The parent is not used: the dialog is always top-level, so its creator must destroy it. dev is
// still null here, so the device suffix appears only when setTitle() is called again after opening
// one.
VekDialog::VekDialog(const QString& title, QWidget* /*parent*/, bool modal) : QDialog(nullptr) {
    setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowTitleHint |
                   Qt::WindowMinimizeButtonHint);
    if (modal) setWindowModality(Qt::ApplicationModal);
    setWindowIcon(VekIcon());
    setTitle(title);
}

// Defined here, where VekDevice is a complete type, as the unique_ptr member needs it for
// deletion.
VekDialog::~VekDialog() = default;

void VekDialog::setTitle(const QString& title) {
    QString t = title;
    if (dev && dev->connected()) {
        const auto f = dev->info();
        t += " - " + QString::fromStdString(f.front()) + " " + QString::fromStdString(f.back());
    }
    setWindowTitle(t);
}

// QDialog would close the dialog on Escape, so the key is kept from it.
void VekDialog::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        e->ignore();
        return;
    }
    QDialog::keyPressEvent(e);
}

VekSpinner::VekSpinner(QWidget* parent, const QString& strip) : QLabel(parent) {
    setFixedSize(32, 32);
    QPixmap all = vekPixmap(strip);
    // Inverts the colours but not the alpha channel, so dark frames show on a dark window.
    if (darkMode()) {
        QImage img = all.toImage();
        img.invertPixels();
        all = QPixmap::fromImage(img);
    }
    // Takes whole frames only: a strip 100 pixels wide gives frames at 0, 32 and 64, and the last
    // 4 pixels are dropped. An unloadable strip has width 0 and gives none, which start() and
    // step() allow for.
    for (int x = 0; x + 32 <= all.width(); x += 32)
        frames_.push_back(all.copy(x, 0, 32, std::min(32, all.height())));
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, &VekSpinner::step);
}

void VekSpinner::start() {
    if (frames_.empty()) return;
    index_ = 0;
    setPixmap(frames_[0]);
    timer_.start();
}

void VekSpinner::step() {
    if (frames_.empty()) return;
    index_ = (index_ + 1) % static_cast<int>(frames_.size());
    setPixmap(frames_[static_cast<std::size_t>(index_)]);
}

// The fixed size keeps the spinner's place in the layout while it is blank.
void VekSpinner::stop() {
    timer_.stop();
    clear();
}

HLine::HLine(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::HLine);
    setFrameShadow(QFrame::Sunken);
    setFixedHeight(2);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

std::string failureText(const std::exception& e) {
    const std::string t = e.what();
    if (!t.empty()) return t;
    if (const auto* v = dynamic_cast<const VekError*>(&e)) return v->debugForm();
    return "unknown failure";
}

QString criticalText(const QString& text) {
    return "<font color=red><b>ERROR:</b></font> " + text;
}

// With e null only the heading is returned; the query paragraph is added for a DeviceError alone.
QString deverrText(const QString& text, const std::exception* e) {
    QString t = criticalText(text);
    if (const auto* d = dynamic_cast<const DeviceError*>(e))
        t += "<p>Query: " + QString::fromStdString(d->query());
    if (e) t += "<p><font color=red>" + QString::fromStdString(failureText(*e));
    return t;
}

void msgbox_critical(const QString& text, QWidget* parent, const QString& title) {
    showBox(criticalText(text), parent, title);
}

void msgbox_deverr(const QString& text, const std::exception* e, QWidget* parent,
                   const QString& title) {
    showBox(deverrText(text, e), parent, title);
}

QString wrappedOtherText(const std::string& textIn) {
    QString text = QString::fromStdString(textIn);
    // Drops a leading bracketed code: "[12] lost" becomes " lost". With no closing bracket,
    // indexOf() gives -1 and mid(0) keeps the whole text.
    if (text.startsWith('[')) text = text.mid(text.indexOf(']') + 1);
    if (text.contains("something went wrong")) text = "USB error, please unplug USB and try again";
    return text;
}

// The order of the catches matters: runtime_error takes VekError and SocketError, while logic
// errors such as PreconditionError fall through to the second, which shows the plain message
// without the handler's name.
bool wrap_except(QWidget* window, const QString& name, const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (const std::runtime_error& e) {
        qCWarning(vekLog).noquote() << "A runtime exception occurred during function " + name +
                                           ": " + QString::fromStdString(failureText(e));
        msgbox_deverr("Failed to execute function \"" + name + "\"", &e, nullptr);
    } catch (const std::exception& e) {
        qCWarning(vekLog).noquote() << "An exception occurred while running wrapped function: " +
                                           QString::fromStdString(failureText(e));
        msgbox_critical(wrappedOtherText(failureText(e)), window);
    }
    return false;
}
