// The calibration widget: point entry, the coefficient panel, the buttons and
// the handlers of the calibration procedure, and the reference wavemeter boxes.
//
// The procedure's arithmetic lives in calfit.h, calpoint.h and calstore.h; the
// handlers here read the state record, call those functions, print their
// messages and show the results. The points are the nine calib* lists of the
// state record; the candidate scale and the verification's state are held here.
#pragma once

#include "calibration/calfit.h"
#include "calibration/calpoint.h"
#include "calibration/calstore.h"
#include "vekui/vekdiscoverer.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct Wmv;
class Wavemeter;
class WlmLibrary;
class VekDevice;
class CoeffWidget;
class CalibVerify;
class WmPlotCalCanvas;
class QCheckBox;
class QComboBox;
class QDialog;
class QGroupBox;
class QLineEdit;
class QPushButton;

class WmCalWidget : public QWidget {
    Q_OBJECT
public:
    // A fresh calibration: points left over from a calibration whose window was
    // closed from its title bar are dropped; the candidate and the scale to
    // return to are the current qcal and scal. wlm: the WLM interface shared
    // with the record file.
    WmCalWidget(Wmv& wmv, Wavemeter& wm, WlmLibrary& wlm, QWidget* parent = nullptr);
    ~WmCalWidget() override;

    // ---- procedure (buttons, entry box, verification dialog) -------------
    void Enter(const QString& text);
    void UnEnter();
    void DoUnits(const std::string& name);
    void OKCal();
    void WmCalShift();
    void FactoryReset();
    void AbortCal();
    void ChangeOrder(const std::string& entry);
    void SetCal();
    void NonVerify();
    void QuitCal();
    // Shows four coefficients in the "new" column.
    void CoeffStringUpdate(const Coeffs& c);

    // ---- reference wavemeters -------------------------------------------
    void WLMchanged(int state);
    void PKSchanged(int state);
    // PKS reading in the calibration unit; -1 on any failure.
    double PKSget();
    // The measurement cycle's display step: the active source's reading into
    // hfwavelength and the entry box ("%.4f").
    void readReference();

    // ---- state --------------------------------------------------------------
    Coeffs calibsave{}, calibssave{}; // scale to return to
    Candidate candidate;              // newcalib, newcalibs
    int order = 0;
    int maxorder = 0;
    int saveorder = 0;
    double minlam = 0.0;
    double maxlam = 0.0;
    std::string devcalunits = "vac";
    // While the verification is open the live scale is the candidate, read
    // with the baseline that adopting it stores: for a fit the baseline is
    // reset (resetBaseline), and `baselineSaved` is the one to put back.
    CalBaseline baselineSaved{};
    bool baselineReset = false;
    std::unique_ptr<VekDevice> pksdev;
    bool verifying() const { return !verifyDialog.isNull(); }

    // ---- replaceable steps (tests answer them) --------------------------------
    // The factory-reset question; true for Yes. Empty: a question box.
    std::function<bool()> askFactoryReset;
    // The PKS link chosen in the finder. Empty: the finder with filter "PKS",
    // given pksFinderOptions.
    std::function<std::unique_ptr<VekDevice>()> findPks;
    VekDiscovererOptions pksFinderOptions;
    // Folder of the report file; empty: the current working directory.
    std::string reportDir;
    // Uniform numbers in [0, 1) for the next simulated wavelength.
    std::function<double()> uniform;

    // ---- controls (WmCalWindow lays them out) -----------------------------
    WmPlotCalCanvas* canvas = nullptr;
    QGroupBox* entryGroup = nullptr;
    QLineEdit* calWaveLine = nullptr;
    QComboBox* unitBox = nullptr;
    QPushButton* undoButton = nullptr;
    QPushButton* enterButton = nullptr;
    QCheckBox* UsePKS = nullptr; // only with usePKS
    QCheckBox* UseWLM = nullptr; // only with useWLM
    QWidget* buttonRow = nullptr;
    QPushButton* factoryButton = nullptr;
    QPushButton* shiftButton = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QGroupBox* coeffGroup = nullptr;
    std::array<CoeffWidget*, 4> coeffRows{}; // Offset, Slope, Curve, Cube
    CoeffWidget* residRow = nullptr;
    QPointer<QDialog> verifyDialog;
    std::unique_ptr<CalibVerify> verify;

private:
    void buildEntryGroup();
    void buildButtonRow();
    void buildCoeffGroup();
    void DoCalFit();
    bool DoPolyFit(int degree);
    void showResiduals();
    void calPlot();
    void clearEntry();
    void drawSimulated();
    void closeVerification();
    // Makes the candidate the live scale, with the baseline that adopting it
    // would store, and shows its summary in the verification's text area.
    void showCandidateLive();
    // Puts back the scale and baseline that the verification replaced.
    void restoreLive();
    // Closes an open verification and puts the scale it replaced back.
    void leaveVerification();
    void storeAndQuit(CalStoreKind kind);
    bool refusedWhileVerifying();
    std::optional<DeviceReading> deviceReading();

    Wmv& wmv_;
    Wavemeter& wm_;
    WlmLibrary& wlm_;
    bool ended_ = false;
    bool closingVerify_ = false;
    std::string verifyWarnings_; // the plausibility check's text
};
