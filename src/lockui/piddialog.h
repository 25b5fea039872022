// The PID dialog: the program's own lock (column "VekWave", controller
// wmv.pid) beside the instrument's own lock (column "Device", its mirror
// wmv.pidorv). Row handlers take the field's text, limit it, show it again and
// store it; the instrument column also sends it to the instrument. A field
// acts only when the user edited it: focus merely passing through changes and
// sends nothing. The enable boxes switch between the two loops, which never
// run together.
//
// The program's loop holds its setpoint in vacuum nm and its gain in V per
// vacuum nm (lock/lockunits.h); its column shows and takes both in the display
// unit and follows a change of that unit, which leaves the loop unchanged. The
// instrument's column holds the instrument's own numbers, in its unit.
#pragma once

#include "analysis/readingstate.h"
#include "lock/pidrows.h"

#include <QDialog>

#include <array>
#include <string>

struct Wmv;
class Wavemeter;
class PID;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

class PidDialog : public QDialog {
    Q_OBJECT
public:
    enum Column { Software = 0, Device = 1 };

    // Builds the dialog as a child of parent (the main window), publishes it
    // as wmv.pidui; the caller places and shows it (pidDialog below).
    PidDialog(Wmv& wmv, Wavemeter& wm, QWidget* parent);
    // Silences the fields first: hiding the dialog while it is destroyed moves
    // the focus out of a field, whose "edited" handler must not reach a
    // half-destroyed dialog.
    ~PidDialog() override;

    // Row handlers: the field of the given column was edited.
    void pid_setOut(Column c) { rowEdited(PidRow::Output, c); }
    void pid_setSet(Column c) { rowEdited(PidRow::Setpoint, c); }
    void pid_setGain(Column c) { rowEdited(PidRow::Gain, c); }
    void pid_setKp(Column c) { rowEdited(PidRow::Kp, c); }
    void pid_setKi(Column c) { rowEdited(PidRow::Ki, c); }
    void pid_setKd(Column c) { rowEdited(PidRow::Kd, c); }
    void pid_setVmax(Column c) { rowEdited(PidRow::Vmax, c); }
    void pid_setVzero(Column c) { rowEdited(PidRow::Vzero, c); }
    void pid_setVmin(Column c) { rowEdited(PidRow::Vmin, c); }
    void rowEdited(PidRow row, Column c);

    // "&Set": both setpoints from the present wavelength.
    void pid_pushSet();
    // Copy arrows: every value of one column into the other, nothing sent.
    void copyToDevice();
    void copyToSoftware();
    // Unit box: the instrument's unit, by the display unit's name.
    void DoPidUnits(const QString& unit);
    // Enable boxes (Qt check state: 0 off, 2 on).
    void pid_enable(int state);
    void piddev_enable(int state);
    // "E&xit": ends the program's loop and closes the dialog.
    void pidaccept();

    // Live output values, written by the measurement cycle.
    void showSoftwareOutput(double volts);
    void showDeviceOutput(const std::string& reply);
    // The state of the reading a loop acts on, written by the cycle: while it
    // is not good the program's loop holds its output, and the instrument's
    // loop, which the program cannot hold, is said to have lost its signal.
    void showReading(Column loop, ReadingState reading);
    // Shows the program's setpoint and gain in the display unit when that has
    // changed (also checked four times a second).
    void followDisplayUnit();
    // The line under the rows that says what the locks are doing.
    QString lockStatus() const;

    // Widgets, for the cycle and for tests.
    QLineEdit* field(PidRow row, Column c) const;
    QCheckBox* pidEnableBox() const { return pidon_; }
    QCheckBox* pidorvon() const { return pidorvon_; } // nullptr before firmware 0.5.4
    QComboBox* unitBox() const { return units_; }
    QPushButton* setButton() const { return set_; }
    QPushButton* exitButton() const { return exit_; }
    QToolButton* copyRightButton() const { return copyRight_; }
    QToolButton* copyLeftButton() const { return copyLeft_; }
    QLabel* statusLabel() const { return status_; }

private:
    PID& record(Column c) const;
    // A row's value as its field shows it: the program's setpoint and gain in
    // the display unit, everything else as held.
    double shownValue(PidRow row, Column c) const;
    QString fieldText(PidRow row, Column c) const;
    void showField(PidRow row, Column c);
    void showColumn(Column c);
    // Stores an edited value; false (with a message) when it cannot be held.
    bool store(PidRow row, Column c, double value);
    // The vacuum wavelength (nm) at which the program's gain is converted:
    // its setpoint, else the present reading, else the middle of the range.
    double gainReferenceNm() const;
    // Setpoint and gain between the program's unit and the instrument's.
    bool copySetpointAndGain(Column from);
    void setStatus(const QString& text, bool alarm);
    void sendParam(const std::string& name, double value);
    void runCommand(const char* command); // "run,..." reply not examined
    void showDeviceUnit();

    Wmv& wmv_;
    Wavemeter& wm_;
    std::array<std::array<QLineEdit*, 2>, 9> fields_{};
    QCheckBox* pidon_ = nullptr;
    QCheckBox* pidorvon_ = nullptr;
    QComboBox* units_ = nullptr;
    QPushButton* set_ = nullptr;
    QPushButton* exit_ = nullptr;
    QToolButton* copyRight_ = nullptr;
    QToolButton* copyLeft_ = nullptr;
    QLabel* status_ = nullptr;
    // The display unit the program's column shows, and what the user last
    // typed there (shown again as typed while the loop holds what it gave).
    std::string shownUnits_;
    struct Typed {
        std::string unit;
        double shown = 0.0; // in unit
        double held = 0.0;  // as the loop holds it
        double refNm = 0.0; // the gain's reference wavelength when typed
        bool valid = false;
    };
    Typed typedSetpoint_, typedGain_;
};

// Opens a new PID dialog over the main window: placed at the window's x and at
// y = max(20, window y - dialog height), shown, and returned.
PidDialog* pidDialog(Wmv& wmv, Wavemeter& wm, QWidget* mainWindow);
