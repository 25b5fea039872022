#pragma once

// The settings dialog (Help > Settings): largest exposure, largest interval,
// the instrument's own line width, the wavelength multiplier and the extra
// read-out digit. Each field takes effect when its editing is finished; OK
// writes all five to the settings store and closes the dialog.

#include "mainwindow/toolrules.h"

#include <QtWidgets/QDialog>
#include <array>
#include <functional>

struct Wmv;
struct ToolContext;
class QCheckBox;
class QLineEdit;
class QPushButton;

class WmSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // reinitPlot runs when the multiplier really changes (the plot's axis
    // then shows the new scale).
    WmSettingsDialog(ToolContext& ctx, std::function<void()> reinitPlot);

    // Field handlers: the text read as a number, limited, written back in the
    // row's format and stored. Text that is not a number puts the present
    // value back.
    void maxshutter_change();
    void maxinterval_change();
    void orvwidth_change();
    void multiplier_change();
    void extradig_change(int state);
    // OK: the five keys to the settings store, then close.
    void settingsaccept();

    QLineEdit* field(SettingField f) const { return fields_[static_cast<std::size_t>(f)]; }
    QCheckBox* extraBox = nullptr;
    QPushButton* okButton = nullptr;

private:
    double& value(SettingField f);
    void fieldDone(SettingField f);

    ToolContext& ctx_;
    Wmv& wmv_;
    std::function<void()> reinitPlot_;
    std::array<QLineEdit*, kSettingFields> fields_{};
};
