// The calibration window's reference wavemeters: the WLM through the stand-in
// libwlmData.so, the PKS through the finder dialog against orvemu --pks; the
// reading the measurement cycle writes into the entry box.
#include "cal_rig.h"

#include "calibration/calwidget.h"
#include "calibration/calwindow.h"
#include "calibration/wlm.h"
#include "vekui/vekdiscoverer.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace {

const QString kStandin = QStringLiteral(VEK_WLM_STANDIN);

// The stand-in's own switch: its reading and whether "the WLM software runs".
void setStandin(double reading, std::int32_t running) {
    // Static, so the library stays loaded between calls. The test's WlmLibrary opens the same path
    // and so shares the values set here. A failing ASSERT_NE leaves only this helper, not the test
    // that called it.
    static QLibrary lib(kStandin);
    auto set = reinterpret_cast<void (*)(double, std::int32_t)>(lib.resolve("WlmStandin_Set"));
    ASSERT_NE(set, nullptr) << lib.errorString().toStdString();
    set(reading, running);
}

// Answers the finder dialog once it shows: Connect to the address in its
// host box, or Escape.
void answerFinder(bool connect) {
    // Must be called before the box is ticked: the finder is modal and holds the caller until it
    // is answered, so the answer has to wait in a timer that the dialog's own event loop runs.
    QTimer::singleShot(200, [connect] {
        auto* d = qobject_cast<VekDiscoverer*>(QApplication::activeModalWidget());
        if (!d) return;
        if (connect) {
            d->connectButton()->click();
        } else {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(d, &esc);
        }
    });
}

// Each test sets its options on the rig, opens the window and works through w. The widget points
// at the rig's record, so TearDown deletes it before the members are destroyed.
class CalReference : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ensureWidgetApp();
        settingsDir_ = std::make_unique<QTemporaryDir>();
        // Settings made from here on go to a temporary folder, so the tests neither read nor
        // change those of the user.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_->path());
    }
    static void TearDownTestSuite() { settingsDir_.reset(); }
    void TearDown() override { delete w.data(); }

    // Keeps a rig the test has already made, because the source boxes are created from the flags
    // in its record when the window opens. The WmCalWindow object ends with this function while
    // its widget lives on; w follows it. A PKS emulator must be running before the call, as its
    // port is read here.
    void open(WlmLibrary& wlm) {
        if (!rig) rig = std::make_unique<CalRig>();
        ASSERT_TRUE(rig->ok());
        rig->v.calibrating = true;
        WmCalWindow win(rig->v, rig->wm, wlm, nullptr);
        w = win.wid;
        w->pksFinderOptions.autostart = false;
        w->pksFinderOptions.defaultAddr =
            pks ? QStringLiteral("127.0.0.1:%1").arg(pks->port()) : QStringLiteral("127.0.0.1:1");
    }

    static std::unique_ptr<QTemporaryDir> settingsDir_;
    std::unique_ptr<CalRig> rig;
    std::unique_ptr<OrvemuProcess> pks;
    // Becomes null when the widget is deleted, so TearDown does no harm after a test that deleted
    // it itself.
    QPointer<WmCalWidget> w;
};
std::unique_ptr<QTemporaryDir> CalReference::settingsDir_;

TEST_F(CalReference, WlmReadingGoesIntoTheEntryBox) {
    setStandin(780.24153, 1);
    WlmLibrary wlm(kStandin);
    rig = std::make_unique<CalRig>();
    rig->v.useWLM = true;
    open(wlm);
    ASSERT_NE(w->UseWLM, nullptr);
    StreamCapture out;
    w->UseWLM->setChecked(true);
    EXPECT_TRUE(out.has("HighFinesse WLM loaded successfully")) << out.text();
    EXPECT_TRUE(rig->v.wlmOK);
    w->readReference();
    // The box shows four decimals, 780.24153 as 780.2415, while the record keeps the full value.
    EXPECT_EQ(w->calWaveLine->text(), "780.2415");
    ASSERT_TRUE(rig->v.hfwavelength);
    EXPECT_DOUBLE_EQ(*rig->v.hfwavelength, 780.24153);
    // A failing reading shows as the library gives it.
    setStandin(0.0, 1);
    w->readReference();
    EXPECT_EQ(w->calWaveLine->text(), "0.0000");
    // Unticking empties the box and stops the readings.
    w->UseWLM->setChecked(false);
    // Unticking clears only wlmOK, the sign of a source in use; useWLM, which decides whether the
    // box is offered, is cleared when loading fails.
    EXPECT_FALSE(rig->v.wlmOK);
    EXPECT_EQ(w->calWaveLine->text(), "");
}

TEST_F(CalReference, WlmAbsentUnticksAndIsNotOfferedAgain) {
    WlmLibrary wlm(QStringLiteral("/nonexistent/libwlmData.so"));
    rig = std::make_unique<CalRig>();
    rig->v.useWLM = true;
    open(wlm);
    StreamCapture out;
    w->UseWLM->setChecked(true);
    EXPECT_FALSE(w->UseWLM->isChecked());
    EXPECT_FALSE(rig->v.wlmOK);
    EXPECT_FALSE(rig->v.useWLM);
    EXPECT_FALSE(out.has("HighFinesse WLM loaded successfully"));
    // open() overwrites w, so the first window has to go before the second is made. The rig stays,
    // and with it the useWLM flag that the failed load cleared.
    delete w.data();
    open(wlm);
    EXPECT_EQ(w->UseWLM, nullptr);
}

TEST_F(CalReference, WlmSoftwareNotRunningIsRefused) {
    setStandin(780.0, 0);
    WlmLibrary wlm(kStandin);
    rig = std::make_unique<CalRig>();
    rig->v.useWLM = true;
    open(wlm);
    w->UseWLM->setChecked(true);
    EXPECT_FALSE(w->UseWLM->isChecked());
    EXPECT_FALSE(rig->v.useWLM);
    // The library's state outlives this test, so the running state is put back for others in the
    // same process.
    setStandin(780.0, 1);
}

TEST_F(CalReference, PksThroughTheFinderInTheCalibrationUnit) {
    pks = std::make_unique<OrvemuProcess>(1, QStringList{"--pks"});
    ASSERT_TRUE(pks->ok());
    setStandin(780.5, 1);
    WlmLibrary wlm(kStandin);
    rig = std::make_unique<CalRig>();
    rig->v.usePKS = true;
    rig->v.useWLM = true;
    rig->v.calunits = "THz";
    open(wlm);
    // Ticked first, so that there is a source in use for the PKS to displace.
    w->UseWLM->setChecked(true);
    ASSERT_TRUE(rig->v.wlmOK);
    StreamCapture out;
    answerFinder(true);
    w->UsePKS->setChecked(true);
    EXPECT_TRUE(out.has("PKS wavemeter found: ")) << out.text();
    EXPECT_TRUE(rig->v.pksOK);
    ASSERT_TRUE(w->pksdev);
    // One source at a time: the WLM box was unticked.
    EXPECT_FALSE(w->UseWLM->isChecked());
    EXPECT_FALSE(rig->v.wlmOK);
    // The PKS's laser (its own scene) read in THz, the calibration unit.
    std::istringstream truth(pks->command("emu,truth"));
    double vac = 0;
    truth >> vac;
    ASSERT_GT(vac, 0);
    w->readReference();
    bool number = false;
    const double shown = w->calWaveLine->text().toDouble(&number);
    ASSERT_TRUE(number) << w->calWaveLine->text().toStdString();
    // The speed of light as 299792.458 nm times THz: 780 nm would give about 384.349 THz.
    EXPECT_NEAR(shown, 299792.458 / vac, 1e-3);
    EXPECT_EQ(w->calWaveLine->text().section('.', 1).size(), 4);
    // A PKS that no longer answers reads -1.
    pks.reset();
    // The emulator has ended, so the box has to change to -1 and must not keep the last good
    // number.
    w->readReference();
    EXPECT_EQ(w->calWaveLine->text(), "-1.0000");
}

TEST_F(CalReference, CancelledFinderUnticksThePksBox) {
    WlmLibrary wlm(QStringLiteral("/nonexistent/libwlmData.so"));
    rig = std::make_unique<CalRig>();
    rig->v.usePKS = true;
    open(wlm);
    answerFinder(false);
    w->UsePKS->setChecked(true);
    // Leaving the finder counts as a failed connection: the box goes back, and usePKS is cleared
    // along with pksOK.
    EXPECT_FALSE(w->UsePKS->isChecked());
    EXPECT_FALSE(rig->v.pksOK);
    EXPECT_FALSE(rig->v.usePKS);
    EXPECT_FALSE(w->pksdev);
}

} // namespace
