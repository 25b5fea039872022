/*
 * Drives the main window against a fake device link and checks what it writes to the shared state
 * record, its widgets, the settings store and the link. Each test using the window builds a
 * ProgramRun, which fills the record, connects the driver and constructs the window; the test then
 * triggers menu actions or sets widgets. Restart tests make several runs over the one store held
 * by the fixture, and a first run has to be closed for its choices to be saved. The console tests
 * put their own stream in place before opening a capture window, so they can tell captured text
 * from text that reached the process.
 */
#include "mainwindow/wmwindow.h"

#include "core/wmv.h"
#include "device/link.h"
#include "device/wavemeter.h"
#include "lock/pid.h"
#include "lockui/piddialog.h"
#include "mainwindow/consolwindow.h"
#include "mainwindow/savedsettings.h"
#include "measure/cycle.h"
#include "measureui/plotcanvas.h"
#include "measureui/stretchedlabel.h"
#include "measureui/wmwidget.h"

#include "processstream.h"
#include "qtapp.h"
#include "tempsettings.h"

#include <gtest/gtest.h>

#include <QtCore/QSettings>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Registered by a static initialiser, so it is in place before the tests start. Googletest takes
// ownership of the object, so nothing here deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

// Records every command and answers each with "OK".
class FakeLink : public Link {
public:
    // Keeps a reference, not a copy: the vector has to outlive the link, and the test reads it
    // while the link is still in use.
    explicit FakeLink(std::vector<std::string>& sent) : sent_(sent) {}
    bool isUsb() const override { return false; }
    bool isOpen() const override { return true; }
    void close() override {}
    void send(const QByteArray& bytes) override { sent_.push_back(bytes.toStdString()); }
    // The reply ignores both the requested size and the command before it, so a caller waiting for
    // an acknowledgement gets one at once.
    QByteArray recv(int) override { return QByteArray("OK\n"); }
    // Goes through send(), so queries appear in the record too. The reply is exactly n zero bytes,
    // a full-length read without content.
    QByteArray sendGet(const QByteArray& bytes, int n) override {
        send(bytes);
        return QByteArray(n, '\0');
    }
    // Only remembered, so that code which reads the timeout back finds the value it set; no call
    // here waits.
    void setTimeout(double s) override { timeout_ = s; }
    double timeout() const override { return timeout_; }
    void discardInput() override {}

private:
    std::vector<std::string>& sent_;
    double timeout_ = 1.0;
};

// One run of the program: a fresh state record, a driver on the fake link,
// and the main window (settings store shared between runs of one test).
struct ProgramRun {
    // The declaration order matters: members are destroyed in reverse, so the list the link writes
    // to and the record the driver and window were built on go last.
    std::vector<std::string> sent;
    Wmv wmv;
    std::unique_ptr<Wavemeter> wm;
    std::unique_ptr<WmWindow> win;

    // configure runs after the defaults and before the driver and window exist, so their
    // constructors already see the test's values. The link has to be set before the window is
    // built, because building it sends the gain command.
    explicit ProgramRun(const std::function<void(Wmv&)>& configure = {}) {
        wmv.ip = "127.0.0.1";
        wmv.serial = "W2001101140601";
        if (configure) configure(wmv);
        wm = std::make_unique<Wavemeter>(wmv);
        wm->setLink(std::make_unique<FakeLink>(sent));
        win = std::make_unique<WmWindow>(wmv, *wm);
    }
    // The window goes first, while driver and record still exist. wmv.w pointed to the widget
    // inside that window and would dangle if it were not cleared.
    ~ProgramRun() {
        win.reset();
        wmv.w = nullptr;
    }
    // Counts exact matches, so the command has to be given with its trailing newline.
    int count(const std::string& command) const {
        int n = 0;
        for (const std::string& s : sent)
            n += s == command ? 1 : 0;
        return n;
    }
    // Walks back from the newest command. rfind with position 0 can match only at the start, which
    // makes it a prefix test; the result is empty when no gain was sent.
    std::string lastGain() const {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->rfind("cam,gain,", 0) == 0) return *it;
        return {};
    }
};

// Compares the whole text, including the "&" of a mnemonic, so "&Calibrate" is not found as
// "Calibrate". The search covers nested children and returns the first match, or null.
QAction* findAction(QWidget* root, const QString& text) {
    for (QAction* a : root->findChildren<QAction*>())
        if (a->text() == text) return a;
    return nullptr;
}

class WmWindowTest : public ::testing::Test {
protected:
    // Googletest builds a new fixture for each test, so settings are shared by the runs inside one
    // test but not between tests.
    TempSettings temp;
};

} // namespace

// Nothing is stored yet, so the values set by the configuration have to survive construction. The
// later restart tests show the opposite case, where stored values win.
TEST_F(WmWindowTest, FirstRunUsesDefaultsAndGainX1) {
    ProgramRun run([](Wmv& wmv) {
        wmv.units = "nm air"; // from the configuration
        wmv.unitidx = 1;
        wmv.interval = 0.7;
        wmv.extradig = true;
    });
    WmWindow& win = *run.win;
    EXPECT_EQ(win.windowTitle(), QStringLiteral("Vekonis Wavemeter v1.5.5"));
    EXPECT_FALSE(win.windowIcon().isNull());
    EXPECT_EQ(run.wmv.w, win.w);
    EXPECT_EQ(win.w->mainwid, &win);
    EXPECT_FALSE(run.wmv.acquire);
    // 660 x 550 at least, and never less than the layout needs.
    EXPECT_GE(win.w->minimumWidth(), 660);
    EXPECT_GE(win.w->minimumHeight(), 550);
    // expandedTo takes the larger value in each dimension, so the equality fails as soon as the
    // layout needs more than the minimum in either width or height.
    EXPECT_EQ(win.w->minimumSize(),
              win.w->minimumSize().expandedTo(win.w->layout()->minimumSize()));

    const QSizeF fig = win.w->plotSizeInches();
    EXPECT_DOUBLE_EQ(fig.width(), 6.0);
    EXPECT_DOUBLE_EQ(fig.height(), 4.0);
    // The last two fields are the pair of gain index 0, m = 0 and g = 8. Exactly one such command
    // shows that construction sets the sensor once.
    EXPECT_EQ(run.count("cam,gain,0,0,8\n"), 1);
    EXPECT_EQ(win.camgain(), 0);
    EXPECT_TRUE(win.gainActions[0]->isChecked());
    // Nothing restored: configuration values stand.
    EXPECT_EQ(run.wmv.units, "nm air");
    EXPECT_DOUBLE_EQ(run.wmv.interval, 0.7);
    EXPECT_TRUE(run.wmv.extradig);
    // The plot took the widget's background.
    EXPECT_EQ(run.wmv.bgndcol.kind, ConfigLiteral::Kind::List);
}

// The readings are in the record before the window is built, so the labels must be filled at
// construction: 23.456 is shown with two decimals as 23.46, 1013.27 with one as 1013.3.
TEST_F(WmWindowTest, StatusStripShowsStateAndIsHandedToTheWidget) {
    ProgramRun run([](Wmv& wmv) {
        wmv.temp1avg = 23.456;
        wmv.press = 1013.27;
        wmv.row = 987;
        wmv.autorow = false;
    });
    WmWindow& win = *run.win;
    EXPECT_EQ(win.statT->text(), QStringLiteral("23.46 C"));
    EXPECT_EQ(win.statP->text(), QStringLiteral("1013.3 hPa"));
    EXPECT_EQ(win.statgood->text(), QString());
    EXPECT_EQ(win.serialLabel->text(), QStringLiteral("W2001101140601"));
    EXPECT_EQ(win.addressLabel->text(), QStringLiteral("127.0.0.1:7802"));
    EXPECT_EQ(win.rowSpinBox->value(), 987);
    EXPECT_EQ(win.rowSpinBox->maximum(), 99999);
    // With keyboard tracking off the box reports a typed value when editing ends. Otherwise typing
    // 1500 would also apply the rows 1, 15 and 150 on the way.
    EXPECT_FALSE(win.rowSpinBox->keyboardTracking());
    EXPECT_FALSE(win.rowAuto->isChecked());
    // The widget holds the same label and box objects as the window, not its own copies, so what
    // it writes to them appears in the strip.
    EXPECT_EQ(win.w->statgood, win.statgood);
    EXPECT_EQ(win.w->statT, win.statT);
    EXPECT_EQ(win.w->statP, win.statP);
    EXPECT_EQ(win.w->rowSpinBox, win.rowSpinBox);
    EXPECT_EQ(win.w->rowAuto, win.rowAuto);

    // A new row goes to the row change, which limits it and shows the result.
    win.rowSpinBox->setValue(1500);
    EXPECT_EQ(run.wmv.row, 1500);
    // 5 is within what the box accepts but below the lowest row, so it becomes 10 in the record,
    // and the box is set back to match.
    win.rowSpinBox->setValue(5);
    EXPECT_EQ(run.wmv.row, 10);
    EXPECT_EQ(win.rowSpinBox->value(), 10);

    // Ticking the row "Auto" box switches row tracking.
    win.rowAuto->setChecked(true);
    EXPECT_TRUE(run.wmv.autorow);
}

// The record still holds the IP address set by ProgramRun; the usb flag alone decides that the
// port name is shown instead.
TEST_F(WmWindowTest, UsbLinkAddress) {
    ProgramRun run([](Wmv& wmv) {
        wmv.usb = true;
        wmv.usb_port = "/dev/pts/7";
    });
    EXPECT_EQ(run.win->addressLabel->text(), QStringLiteral("USB:/dev/pts/7"));
}

// The window is shown and its events are processed first, because the layout has not placed the
// widgets before that and the geometries would mean nothing.
TEST_F(WmWindowTest, PanelAndPlotArePlacedInTheGrid) {
    ProgramRun run;
    WmWidget* w = run.win->w;
    run.win->resize(1000, 800);
    run.win->show();
    QApplication::processEvents();
    const QRect plot = w->plotCanvas()->geometry();
    EXPECT_LT(plot.right(), w->exposureGroup->geometry().left());
    EXPECT_LT(w->exposureGroup->geometry().bottom(), w->intervalGroup->geometry().top());
    EXPECT_LT(plot.bottom(), w->readoutGroup->geometry().top());
    EXPECT_LT(w->readoutGroup->geometry().bottom(), w->startButton->geometry().top());
    // The label's geometry is relative to the strip, so the strip's y is added to compare it with
    // the start button. The extra 1 lets the button's bottom row equal the label's top.
    EXPECT_LT(w->startButton->geometry().bottom(),
              run.win->statgood->geometry().top() + run.win->statgood->parentWidget()->y() + 1);
    EXPECT_EQ(run.win->statgood->height(), 18);
    run.win->hide();
}

// Every control of the panel at no less than its size hint, in the window
// at the given size (or its minimum, when that is larger).
struct WindowLayout {
    QRect plot, readout, strip;
    QStringList squeezed; // panel widgets below their size hint
};

// The requested size is raised to the window's minimum, so callers read the real size from the
// window afterwards. The window is left visible and the caller hides it.
WindowLayout layoutAt(ProgramRun& run, QSize size) {
    WmWindow& win = *run.win;
    win.resize(size.expandedTo(win.minimumSizeHint()));
    win.show();
    QApplication::processEvents();
    WindowLayout out;
    WmWidget* w = win.w;
    out.plot = w->plotCanvas()->geometry();
    out.readout = w->readoutLabel->geometry();
    out.strip = win.statgood->parentWidget()->geometry();
    const std::initializer_list<QWidget*> panel{
        w->exposureGroup, w->intervalGroup, w->averageGroup, w->zoomGroup,       w->optionsGroup,
        w->widthGroup,    w->startButton,   w->exitButton,   w->timeSeriesButton};
    for (QWidget* top : panel) {
        // Nested controls are checked as well as the group itself, since a group can have its full
        // size while a field inside it is squeezed.
        QList<QWidget*> all = top->findChildren<QWidget*>();
        all.prepend(top);
        for (QWidget* c : all) {
            // The layout gives hidden widgets no space, so their size would be reported as
            // squeezed without cause.
            if (!c->isVisible()) continue;
            // A field given a fixed width (the line edits) is measured by it.
            const QSize hint = c->sizeHint().boundedTo(c->maximumSize());
            if (c->width() < hint.width() || c->height() < hint.height())
                out.squeezed << QStringLiteral("%1 \"%2\" %3x%4 < %5x%6")
                                    .arg(c->metaObject()->className(), c->objectName())
                                    .arg(c->width())
                                    .arg(c->height())
                                    .arg(hint.width())
                                    .arg(hint.height());
        }
    }
    // The strip's controls are held to a weaker rule than the panel: only their width counts, and
    // against the minimum size hint rather than the preferred one.
    for (QWidget* c :
         std::initializer_list<QWidget*>{win.statT, win.statP, win.focusbutton, win.rowSpinBox})
        if (c->width() < c->minimumSizeHint().boundedTo(c->maximumSize()).width())
            out.squeezed << c->metaObject()->className();
    return out;
}

// Lays the window out at three sizes and compares how the growth from the smallest to the largest
// is shared out. No control may fall below its size hint at any of the three.
TEST_F(WmWindowTest, LayoutGivesTheExtraSpaceToThePlotAndKeepsControlsWhole) {
    ProgramRun run;
    const WindowLayout small = layoutAt(run, QSize(660, 594));
    const QSize smallSize = run.win->size();
    const WindowLayout mid = layoutAt(run, QSize(790, 666));
    const WindowLayout large = layoutAt(run, QSize(1500, 950));
    const QSize largeSize = run.win->size();
    for (const WindowLayout* l : {&small, &mid, &large})
        EXPECT_TRUE(l->squeezed.isEmpty()) << l->squeezed.join(QStringLiteral("; ")).toStdString();

    // Taken from the sizes the window really had, since the smallest request may have been raised
    // to the minimum. The assertion makes sure there is enough growth for the 60 percent check
    // below to mean something.
    const int extraH = largeSize.height() - smallSize.height();
    const int extraW = largeSize.width() - smallSize.width();
    ASSERT_GT(extraH, 200);
    // Most of the extra height to the plot, a share to the readout, none to
    // the status strip.
    EXPECT_GE(large.plot.height() - small.plot.height(), 0.6 * extraH);
    EXPECT_GT(large.readout.height(), small.readout.height());
    EXPECT_EQ(large.strip.height(), small.strip.height());
    // Equality is allowed, because a large minimum size can raise both requests to the same
    // height.
    EXPECT_GE(mid.plot.height(), small.plot.height());
    // The extra width goes to the plot as well.
    EXPECT_GE(large.plot.width() - small.plot.width(), extraW - 2);
    // The status strip sits at the bottom of the central widget.
    EXPECT_GE(large.strip.bottom(), run.win->w->height() - 10);
    run.win->hide();
}

TEST_F(WmWindowTest, RestoresSavedChoicesIntoStateAndPanel) {
    {
        ProgramRun first;
        first.win->close();
    } // stores a geometry
    {
        // The edits come after the first window has closed, because closing writes settings itself
        // and would replace them.
        const std::unique_ptr<QSettings> store = openSettings();
        store->setValue(QStringLiteral("Units"), QStringLiteral("THz"));
        store->setValue(QStringLiteral("Interval"), QStringLiteral("2.5"));
        store->setValue(QStringLiteral("Fit2d"), QStringLiteral("false"));
        store->setValue(QStringLiteral("AutoExpose"), QStringLiteral("true"));
        store->setValue(QStringLiteral("Shutter"), QStringLiteral("5"));
        store->setValue(QStringLiteral("Datadir"), QStringLiteral("/tmp/vekdata"));
    }
    // Both flags start opposite to the stored values, so the checks below can pass only if the
    // store was read and took precedence.
    ProgramRun run([](Wmv& wmv) {
        wmv.Fit2d = true;
        wmv.autoshutter = false;
    });
    WmWidget* w = run.win->w;
    EXPECT_EQ(run.wmv.units, "THz");
    EXPECT_EQ(run.wmv.unitidx, 3);
    EXPECT_EQ(w->unitBox->currentIndex(), 3);
    EXPECT_DOUBLE_EQ(run.wmv.interval, 2.5);
    EXPECT_EQ(w->intervalEdit->text(), QStringLiteral("2.5"));
    EXPECT_FALSE(run.wmv.Fit2d);
    EXPECT_FALSE(run.wmv.show2d);
    EXPECT_FALSE(w->twodBox->isChecked());
    EXPECT_TRUE(run.wmv.autoshutter);
    EXPECT_TRUE(w->autoBox->isChecked());
    // Stored without a trailing slash; the restore adds one.
    EXPECT_EQ(run.wmv.datadir, "/tmp/vekdata/");
    // The exposure went to the sensor, quantised to whole row times.
    bool sentTime = false;
    // Only the prefix is compared, because the time sent depends on the quantised exposure and not
    // directly on the stored 5.
    for (const std::string& s : run.sent)
        sentTime = sentTime || s.rfind("cam,time,", 0) == 0;
    EXPECT_TRUE(sentTime);
    EXPECT_NEAR(run.wmv.shutter, 5.0, 0.1);
    EXPECT_LE(run.wmv.shutter, 5.0); // whole row times, rounded down
    // The field shows the exposure in force after rounding, not the value that was stored.
    EXPECT_EQ(w->exposureEdit->text(), QString::asprintf("%.1f", run.wmv.shutter));
}

// Each case gives the stored width and height, then the expected ones. The two sides are raised
// separately: 5 x 3 becomes 6 x 4, while 8 x 3 keeps its width and becomes 8 x 4.
TEST_F(WmWindowTest, SmallPlotSizeIsRaisedAfterRestart) {
    {
        ProgramRun first;
        first.win->close();
    }
    const double cases[][4] = {{5, 3, 6, 4}, {8, 3, 8, 4}};
    for (const auto& c : cases) {
        // The temporary store is destroyed at the end of this statement, which writes the value
        // out before the next run reads it.
        openSettings()->setValue(QStringLiteral("FigGeom"), figSizeToSetting(FigSize{c[0], c[1]}));
        ProgramRun run;
        const QSizeF fig = run.win->w->plotSizeInches();
        EXPECT_DOUBLE_EQ(fig.width(), c[2]);
        EXPECT_DOUBLE_EQ(fig.height(), c[3]);
    }
}

TEST_F(WmWindowTest, GainX8IsRestoredAfterRestart) {
    {
        ProgramRun first;
        // Index 3 is x8, the pair m = 1 and g = 32, which are the last two fields of the command
        // checked next.
        first.win->gainActions[3]->trigger();
        EXPECT_EQ(first.lastGain(), "cam,gain,0,1,32\n");
        EXPECT_EQ(first.win->camgain(), 3);
        first.win->close();
        // The sensor is left at x1 when the window closes.
        EXPECT_EQ(first.lastGain(), "cam,gain,0,0,8\n");
        // The reset to x1 on closing concerns the sensor alone; the saved choice must still be 3,
        // or the next run would start at x1.
        EXPECT_EQ(openSettings()->value(QStringLiteral("Gain")).toString(), QStringLiteral("3"));
    }
    ProgramRun second;
    // The restored gain is sent directly. Setting x1 first and the saved gain afterwards would
    // fail the second check.
    EXPECT_EQ(second.count("cam,gain,0,1,32\n"), 1);
    EXPECT_EQ(second.count("cam,gain,0,0,8\n"), 0);
    EXPECT_EQ(second.win->camgain(), 3);
    EXPECT_TRUE(second.win->gainActions[3]->isChecked());
    EXPECT_FALSE(second.win->gainActions[0]->isChecked());
}

// Index 4 sends a different pair, so the x1 commands counted come only from construction and
// closing. A second close that ran the shutdown again would make the count 3.
TEST_F(WmWindowTest, ClosingTwiceSavesAndResetsGainOnce) {
    ProgramRun run;
    run.win->gainset(4);
    run.win->close();
    run.win->close();
    EXPECT_EQ(run.count("cam,gain,0,0,8\n"), 2); // construction and the first close
}

TEST_F(WmWindowTest, ExitMenuEntryClosesAndSaves) {
    {
        ProgramRun run;
        run.win->show();
        run.win->gainset(2);
        // Set in the record without going through the panel, so the saved 3.5 shows that closing
        // stores the record's value.
        run.wmv.interval = 3.5;
        run.win->exitAction->trigger();
        EXPECT_FALSE(run.win->isVisible());
        EXPECT_EQ(run.lastGain(), "cam,gain,0,0,8\n");
    }
    const std::unique_ptr<QSettings> store = openSettings();
    EXPECT_EQ(store->value(QStringLiteral("Gain")).toString(), QStringLiteral("2"));
    EXPECT_EQ(store->value(QStringLiteral("Interval")).toString(), QStringLiteral("3.5"));
    EXPECT_FALSE(store->value(QStringLiteral("WindowGeom")).toByteArray().isEmpty());
}

// Closing the first run leaves this key unwritten. The next run then reads false and overrides the
// configuration, unlike a first run, where the configured value stands.
TEST_F(WmWindowTest, ExtradigitNeverWrittenReadsFalse) {
    {
        ProgramRun first;
        first.win->close();
    }
    ProgramRun run([](Wmv& wmv) { wmv.extradig = true; }); // configuration enabled it
    EXPECT_FALSE(run.wmv.extradig);
}

TEST_F(WmWindowTest, DialogValuesAreInForceAfterRestart) {
    {
        ProgramRun first;
        first.win->close();
    }
    DialogSettings d;
    d.maxinterval = 30.0;
    d.maxshutter = 200.0;
    d.waveMult = 2.0;
    // The dialog's values are written after the first run has closed, and the temporary store is
    // flushed when this statement ends, before the next run opens it.
    writeDialogSettings(*openSettings(), d);
    ProgramRun run;
    EXPECT_DOUBLE_EQ(run.wmv.maxinterval, 30.0);
    EXPECT_DOUBLE_EQ(run.wmv.maxshutter, 200.0);
    EXPECT_DOUBLE_EQ(run.wmv.wave_mult, 2.0);
}

// A first run ended by "die" or a crash never closed the window, so no
// geometry was saved; what its settings dialog confirmed still holds.
TEST_F(WmWindowTest, DialogValuesHoldWhenNoWindowWasEverClosed) {
    DialogSettings d;
    d.maxinterval = 30.0;
    d.maxshutter = 200.0;
    d.waveMult = 2.0;
    // Written explicitly and therefore read back as true, whereas a key that was never written
    // reads as false after a closed run.
    d.extradig = true;
    writeDialogSettings(*openSettings(), d);
    ProgramRun run;
    EXPECT_DOUBLE_EQ(run.wmv.maxinterval, 30.0);
    EXPECT_DOUBLE_EQ(run.wmv.maxshutter, 200.0);
    EXPECT_DOUBLE_EQ(run.wmv.wave_mult, 2.0);
    EXPECT_TRUE(run.wmv.extradig);
}

// 3 has its lowest bit set, so the first toggle clears it and drops the other bit too, giving 0;
// the second gives 1. The old value 3 does not come back.
TEST_F(WmWindowTest, DebugToggleFromThree) {
    ProgramRun run([](Wmv& wmv) { wmv.debug = 3; });
    EXPECT_FALSE(run.win->debugAction->isChecked());
    run.win->debugAction->trigger();
    EXPECT_EQ(run.wmv.debug, 0);
    run.win->debugAction->trigger();
    EXPECT_EQ(run.wmv.debug, 1);
}

// The test's stream is installed before the console opens, so text in the console with nothing in
// process shows real redirection, and closing has to put this same stream back.
TEST_F(WmWindowTest, ConsoleTwiceOpensThenClosesAndRestoresOutput) {
    ProcessStream process(std::cout);
    ProgramRun run;
    run.win->consoleAction->trigger();
    ASSERT_TRUE(run.win->consolWindow());
    EXPECT_EQ(run.wmv.consolwin.data(), run.win->consolWindow());
    std::cout << "captured";
    EXPECT_EQ(run.win->consolWindow()->text(), QStringLiteral("captured"));
    EXPECT_EQ(process.text(), "");

    // The same menu entry closes an open console. Both the window's own pointer and the one in the
    // record have to be empty afterwards.
    run.win->consoleAction->trigger();
    EXPECT_EQ(run.win->consolWindow(), nullptr);
    EXPECT_TRUE(run.wmv.consolwin.isNull());
    EXPECT_TRUE(process.isCurrent());
    std::cout << "back";
    EXPECT_EQ(process.text(), "back");
}

TEST_F(WmWindowTest, ConsoleClosedByItsTitleBarThenOpenedAgain) {
    ProcessStream process(std::cout);
    ProgramRun run;
    run.win->consoleAction->trigger();
    ConsolWindow* first = run.win->consolWindow();
    ASSERT_TRUE(first);
    // Closing by the title bar bypasses the menu entry but needs the same clean-up. If the pointer
    // stayed set, the next trigger would close instead of open.
    first->close();
    EXPECT_TRUE(process.isCurrent());
    EXPECT_EQ(run.win->consolWindow(), nullptr);
    EXPECT_TRUE(run.wmv.consolwin.isNull());

    run.win->consoleAction->trigger();
    ASSERT_TRUE(run.win->consolWindow());
    std::cout << "again";
    EXPECT_EQ(run.win->consolWindow()->text(), QStringLiteral("again"));
    run.win->consoleAction->trigger();
    EXPECT_TRUE(process.isCurrent());
}

TEST_F(WmWindowTest, ErrorLogCapturesTheErrorStreamAndOutlivesTheMainWindow) {
    ProcessStream process(std::cerr);
    // A QPointer becomes null when its window is deleted, so it can be tested after the main
    // window is gone.
    QPointer<ConsolWindow> errors;
    {
        ProgramRun run;
        run.win->errorLogAction->trigger();
        errors = run.win->errorWindow();
        ASSERT_TRUE(errors);
        EXPECT_EQ(run.wmv.errorwin.data(), errors.data());
        std::cerr << "link lost";
        run.win->close();
        EXPECT_TRUE(errors); // capture windows stay open
    }
    // The main window has been destroyed here, not just closed. The log still receives text, so it
    // cannot be a child that is deleted with the main window.
    std::cerr << " again";
    EXPECT_EQ(errors->text(), QStringLiteral("link lost again"));
    EXPECT_EQ(process.text(), "");
    errors->close();
    EXPECT_TRUE(process.isCurrent());
    std::cerr << "restored";
    EXPECT_EQ(process.text(), "restored");
}

TEST_F(WmWindowTest, MenusCarryTheirStatusTipsAndMissingToolsSaySo) {
    ProgramRun run;
    const std::pair<const char*, const char*> tips[] = {
        {"Device network settings", "Set network config on device"},
        {"Device command", "Text commands to device"},
        {"Console", "Show output to console"},
        {"Error log", "Show error messages"},
        {"&LCD screen", "Download LCD screen image"},
        {"Exit", "Exit program"},
        {"Save spectrum", "Save spectrum"},
        {"Save screenshot", "Save screenshot"},
        {"HDR spectrum", "Show HDR spectrum"},
        {"&Calibrate", "Calibrate"},
        {"Acquire full image", "Acquire full image"},
        {"PID", "Configure PID"},
        {"&Manual (local)", "Open local copy of the manual"},
        {"&Manual (online)", "Open vekonis ORV webpage"}};
    // Entries are looked up by their exact text, so renaming one stops the test here with that
    // text in the message.
    for (const auto& t : tips) {
        QAction* a = findAction(run.win.get(), QString::fromUtf8(t.first));
        ASSERT_TRUE(a) << t.first;
        EXPECT_EQ(a->statusTip(), QString::fromUtf8(t.second)) << t.first;
    }
    QStringList menus;
    // The comparison covers the order of the menus as well as their titles.
    for (QAction* a : run.win->menuBar()->actions())
        menus << a->text();
    EXPECT_EQ(menus, (QStringList{QStringLiteral("&Device"), QStringLiteral("S&pectrum"),
                                  QStringLiteral("&Camera"), QStringLiteral("PID"),
                                  QStringLiteral("&Help")}));

    // The HDR entry opens the HDR window in continuous mode and closes it again.
    findAction(run.win.get(), QStringLiteral("HDR spectrum"))->trigger();
    EXPECT_TRUE(run.win->findChildren<QMessageBox*>().isEmpty());
    EXPECT_TRUE(run.wmv.hdractive);
    ASSERT_TRUE(run.wmv.hdrwin);
    EXPECT_EQ(run.wmv.hdrwin->windowTitle(), QStringLiteral("Vekonis Wavemeter HDR"));
    // The second trigger has to clear hdractive as well as close the window, since the flag is
    // what the record keeps of the mode.
    findAction(run.win.get(), QStringLiteral("HDR spectrum"))->trigger();
    EXPECT_FALSE(run.wmv.hdractive);

    // An attached tool runs instead.
    int runs = 0;
    // Assigned after the window was built and still used, so the menu entry looks the tool up when
    // it is triggered rather than when it is created.
    run.win->tools.saveSpectrum = [&] { ++runs; };
    findAction(run.win.get(), QStringLiteral("Save spectrum"))->trigger();
    EXPECT_EQ(runs, 1);
}

namespace {

TEST_F(WmWindowTest, PidEntryOpensTheLockDialogAndTheCycleCarriesTheLock) {
    // Declared before the run so that they outlive the window, because the record keeps only
    // pointers to them.
    PID pid, pidorv;
    ProgramRun run([&](Wmv& w) {
        w.pid = &pid;
        w.pidorv = &pidorv;
        w.wmversion = 86;
    });
    MeasureCycle::Hooks& hooks = run.win->w->cycle().hooks();
    EXPECT_TRUE(static_cast<bool>(hooks.devPIDdisplay));
    // Leaves room above the window. The dialog goes directly above it but not higher than y = 20:
    // at a window y of 600, a dialog 300 high lands at 300 and one 700 high at 20.
    run.win->move(40, 600);
    findAction(run.win.get(), QStringLiteral("PID"))->trigger();
    EXPECT_TRUE(run.win->findChildren<QMessageBox*>().isEmpty());
    const auto dialogs = run.win->findChildren<PidDialog*>();
    ASSERT_EQ(dialogs.size(), 1);
    PidDialog* d = dialogs.front();
    EXPECT_EQ(run.wmv.pidui.data(), d);
    EXPECT_TRUE(d->isVisible());
    // The dialog must not block the main window, which stays usable while the lock is being
    // configured.
    EXPECT_FALSE(d->isModal());
    EXPECT_EQ(d->windowTitle(), QStringLiteral("PID configuration"));
    // Within the offscreen platform's 2-pixel frame margin.
    EXPECT_NEAR(d->x(), run.win->x(), 2);
    EXPECT_NEAR(d->y(), std::max(20, run.win->y() - d->height()), 2);
    EXPECT_NE(d->pidorvon(), nullptr);
}

} // namespace
