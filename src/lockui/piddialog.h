// The PID dialog: the program's own lock (column "VekWave", controller
// wmv.pid) beside the instrument's own lock (column "Device", its mirror
// wmv.pidorv). Row handlers take the field's text, limit it, show it again and
// store it; the instrument column also sends it to the instrument. The enable
// boxes switch between the two loops, which never run together.
#pragma once

#include "lock/pidrows.h"

#include <QDialog>

#include <array>
#include <string>

struct Wmv;
class Wavemeter;
class PID;
class QCheckBox;
class QComboBox;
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

    // Widgets, for the cycle and for tests.
    QLineEdit* field(PidRow row, Column c) const;
    QCheckBox* pidEnableBox() const { return pidon_; }
    QCheckBox* pidorvon() const { return pidorvon_; } // nullptr before firmware 0.5.4
    QComboBox* unitBox() const { return units_; }
    QPushButton* setButton() const { return set_; }
    QPushButton* exitButton() const { return exit_; }
    QToolButton* copyRightButton() const { return copyRight_; }
    QToolButton* copyLeftButton() const { return copyLeft_; }

private:
    PID& record(Column c) const;
    void showColumn(Column c);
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
};

// Opens a new PID dialog over the main window: placed at the window's x and at
// y = max(20, window y - dialog height), shown, and returned.
PidDialog* pidDialog(Wmv& wmv, Wavemeter& wm, QWidget* mainWindow);
