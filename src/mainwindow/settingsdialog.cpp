/*
 * Lets the user edit five values that live in the shared state record, not in the dialog. A
 * finished field goes through fieldDone, which parses, limits, redisplays and stores it, so a
 * change is in force before OK is pressed. settingsaccept then copies the record's values to the
 * settings store. Closing the dialog another way leaves the changes in the record without storing
 * them from here.
 */
#include "mainwindow/settingsdialog.h"

#include "core/wmv.h"
#include "mainwindow/savedsettings.h"
#include "mainwindow/toolcontext.h"

#include <QtCore/QSettings>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <cmath>

WmSettingsDialog::WmSettingsDialog(ToolContext& ctx, std::function<void()> reinitPlot)
    : QDialog(ctx.mainwin), ctx_(ctx), wmv_(ctx.wmv), reinitPlot_(std::move(reinitPlot)) {
    // The dialog deletes itself after closing, so it must be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    QFont f = font();
    f.setPixelSize(ctx_.dialogFontPixels());
    setFont(f);
    resize(350, 200);
    setWindowTitle(QStringLiteral("Settings"));
    auto* grid = new QGridLayout(this);

    const int fieldWidth = fontMetrics().horizontalAdvance(QStringLiteral(".......0.001......."));
    // Indexed by the number of the SettingField, so the order here must follow that enum, as must
    // the rows in settingRow.
    const std::array<void (WmSettingsDialog::*)(), kSettingFields> handlers{
        &WmSettingsDialog::maxshutter_change, &WmSettingsDialog::maxinterval_change,
        &WmSettingsDialog::orvwidth_change, &WmSettingsDialog::multiplier_change};
    for (int i = 0; i < kSettingFields; ++i) {
        const auto sf = static_cast<SettingField>(i);
        auto* edit = new QLineEdit(settingStartText(value(sf)), this);
        edit->setAlignment(Qt::AlignRight);
        edit->setFixedWidth(fieldWidth);
        connect(edit, &QLineEdit::editingFinished, this, handlers[static_cast<std::size_t>(i)]);
        grid->addWidget(new QLabel(QString::fromUtf8(settingRow(sf).label), this), i + 2, 0);
        grid->addWidget(edit, i + 2, 1);
        fields_[static_cast<std::size_t>(i)] = edit;
    }

    grid->addWidget(new QLabel(QStringLiteral("Extra digit?"), this), 6, 0);
    extraBox = new QCheckBox(this);
    extraBox->setStatusTip(QStringLiteral("Extra digit"));
    extraBox->setChecked(wmv_.extradig);
    connect(extraBox, &QCheckBox::stateChanged, this, &WmSettingsDialog::extradig_change);
    grid->addWidget(extraBox, 6, 1, Qt::AlignCenter);

    okButton = new QPushButton(QStringLiteral("OK"), this);
    okButton->setFocusPolicy(Qt::NoFocus);
    // Keeps Enter in a field from pressing OK; it just finishes the editing of that field.
    okButton->setAutoDefault(false);
    connect(okButton, &QPushButton::clicked, this, &WmSettingsDialog::settingsaccept);
    grid->addWidget(okButton, 7, 3);

    ctx_.placeDialog(this, height());
}

// Returns a reference into the state record, so assigning to the result changes the setting
// itself. Multiplier leaves the switch and uses the final return.
double& WmSettingsDialog::value(SettingField f) {
    switch (f) {
    case SettingField::Maxshutter:
        return wmv_.maxshutter;
    case SettingField::Maxinterval:
        return wmv_.maxinterval;
    case SettingField::Orvwidth:
        return wmv_.orvwidth;
    case SettingField::Multiplier:
        break;
    }
    return wmv_.wave_mult;
}

void WmSettingsDialog::fieldDone(SettingField f) {
    QLineEdit* edit = field(f);
    const auto typed = typedNumber(edit->text());
    if (!typed) {
        // Not a number: the field shows the value in force again.
        edit->setText(settingText(f, value(f)));
        return;
    }
    const double v = limitSetting(f, *typed);
    edit->setText(settingText(f, v));
    if (f == SettingField::Multiplier) {
        // editingFinished also fires when nothing was changed, so an equal value must not set up
        // the plot again.
        if (v == wmv_.wave_mult) return;
        wmv_.wave_mult = v;
        if (reinitPlot_) reinitPlot_();
        return;
    }
    value(f) = v;
}

void WmSettingsDialog::maxshutter_change() {
    fieldDone(SettingField::Maxshutter);
}

void WmSettingsDialog::maxinterval_change() {
    fieldDone(SettingField::Maxinterval);
}

void WmSettingsDialog::orvwidth_change() {
    fieldDone(SettingField::Orvwidth);
}

void WmSettingsDialog::multiplier_change() {
    fieldDone(SettingField::Multiplier);
}

void WmSettingsDialog::extradig_change(int state) {
    wmv_.extradig = state != 0;
    // When the handler is called directly, setChecked brings the box into line; the blocker stops
    // that from emitting stateChanged and entering this handler again.
    const QSignalBlocker quiet(extraBox);
    extraBox->setChecked(wmv_.extradig);
}

void WmSettingsDialog::settingsaccept() {
    // limitSetting lets a NaN through, because its comparisons with NaN are false, so the width is
    // replaced here, in the record as well as in the store.
    if (std::isnan(wmv_.orvwidth)) wmv_.orvwidth = 0.0;
    DialogSettings s;
    s.maxshutter = wmv_.maxshutter;
    s.maxinterval = wmv_.maxinterval;
    s.orvwidth = wmv_.orvwidth;
    s.waveMult = wmv_.wave_mult;
    s.extradig = wmv_.extradig;
    const std::unique_ptr<QSettings> store = openSettings();
    writeDialogSettings(*store, s);
    close();
}
