// WmCalWidget: construction of the controls, and the reference wavemeters
// (WLM and PKS boxes, the cycle's reading into the entry box).
#include "calibration/calwidget.h"

#include "calibration/calcanvas.h"
#include "calibration/calpoint.h"
#include "calibration/calstore.h"
#include "calibration/calverify.h"
#include "calibration/coeffwidget.h"
#include "calibration/wlm.h"
#include "core/wmv.h"
#include "vekui/vekdevice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <iostream>
#include <random>

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

WmCalWidget::WmCalWidget(Wmv& wmv, Wavemeter& wm, WlmLibrary& wlm, QWidget* parent)
    : QWidget(parent), wmv_(wmv), wm_(wm), wlm_(wlm) {
    setWindowTitle(QStringLiteral("Vekonis Wavemeter Calibration"));
    setCalPoints(wmv_, CalPoints{});
    // Saved before buildCoeffGroup runs, which shows these values. The candidate starts as the
    // same scale, so old and new agree until a fit changes it.
    calibsave = coeffsOf(wmv_.qcal);
    calibssave = coeffsOf(wmv_.scal);
    candidate = Candidate{calibsave, calibssave};
    findPks = [this] { return discover(std::vector<std::string>{"PKS"}, this, pksFinderOptions); };
    // Held by shared_ptr because std::function needs a copyable callable; copies of uniform then
    // draw from one generator instead of repeating the same sequence.
    auto rng = std::make_shared<std::mt19937>(std::random_device{}());
    uniform = [rng] { return std::uniform_real_distribution<double>(0.0, 1.0)(*rng); };
    buildEntryGroup();
    buildButtonRow();
    buildCoeffGroup();
}

WmCalWidget::~WmCalWidget() {
    // A verification left open (window closed from its title bar) must not
    // leave its candidate in force: the live scale goes back.
    if (verifying() && !ended_) restoreLive();
    wmv_.pksOK = false; // its link goes with this widget
}

void WmCalWidget::buildEntryGroup() {
    entryGroup = new QGroupBox(QStringLiteral("Enter known wavelength"), this);
    entryGroup->setFixedWidth(
        2 * QFontMetrics(font()).horizontalAdvance(QStringLiteral(" 1612.0001  nm vac  Enter")));
    auto* grid = new QGridLayout(entryGroup);
    calWaveLine = new QLineEdit(entryGroup);
    calWaveLine->setAlignment(Qt::AlignRight);
    QFont big = calWaveLine->font();
    // QFontInfo gives the pixel size really in use; QFont::pixelSize is -1 for a font set in
    // points.
    big.setPixelSize(2 * QFontInfo(big).pixelSize());
    calWaveLine->setFont(big);
    // Covers rows 0 and 1 of columns 0 to 2. The check boxes below go into cells of this same area
    // and, being created later, are stacked above the line edit.
    grid->addWidget(calWaveLine, 0, 0, 2, 3);
    connect(calWaveLine, &QLineEdit::returnPressed, this, [this] { Enter(calWaveLine->text()); });

    unitBox = new QComboBox(entryGroup);
    for (const std::string& u : {wmv_.unitvac, wmv_.unitair, wmv_.unithz, wmv_.unitnum})
        unitBox->addItem(qs(u));
    // The box starts at the configured calibration unit, in which typed values
    // are read (a unit the box does not list is added to it).
    if (unitBox->findText(qs(wmv_.calunits)) < 0) unitBox->addItem(qs(wmv_.calunits));
    unitBox->setCurrentText(qs(wmv_.calunits));
    // Set by hand here, because textActivated fires only on a choice by the user and
    // setCurrentText does not lead to DoUnits.
    devcalunits = devCalUnits(wmv_.calunits, wmv_.unitlist, wmv_.devunitlist);
    grid->addWidget(unitBox, 0, 3, 2, 1);
    connect(unitBox, &QComboBox::textActivated, this,
            [this](const QString& u) { DoUnits(u.toStdString()); });

    undoButton = new QPushButton(QStringLiteral("&Undo"), entryGroup);
    enterButton = new QPushButton(QStringLiteral("&Enter"), entryGroup);
    grid->addWidget(undoButton, 0, 4, 1, 1);
    grid->addWidget(enterButton, 1, 4, 1, 1);
    connect(undoButton, &QPushButton::clicked, this, [this] { UnEnter(); });
    connect(enterButton, &QPushButton::clicked, this, [this] { Enter(calWaveLine->text()); });

    // The box exists only when the flag is set at construction; otherwise UsePKS stays null, which
    // is why the handlers test it. The same goes for UseWLM.
    if (wmv_.usePKS) {
        UsePKS = new QCheckBox(QStringLiteral("PKS"), entryGroup);
        grid->addWidget(UsePKS, 1, 1, 1, 1);
        // stateChanged also fires when code calls setChecked, so a handler that unticks a box runs
        // the matching handler again with state 0.
        connect(UsePKS, &QCheckBox::stateChanged, this, [this](int s) { PKSchanged(s); });
    }
    if (wmv_.useWLM) {
        UseWLM = new QCheckBox(QStringLiteral("WLM"), entryGroup);
        grid->addWidget(UseWLM, 1, 2, 1, 1);
        connect(UseWLM, &QCheckBox::stateChanged, this, [this](int s) { WLMchanged(s); });
    }
}

void WmCalWidget::buildButtonRow() {
    buttonRow = new QWidget(this);
    auto* row = new QHBoxLayout(buttonRow);
    row->setContentsMargins(0, 0, 0, 0);
    factoryButton = new QPushButton(QStringLiteral("&Factory reset"), buttonRow);
    shiftButton = new QPushButton(QStringLiteral("&1-point"), buttonRow);
    okButton = new QPushButton(QStringLiteral("&OK"), buttonRow);
    cancelButton = new QPushButton(QStringLiteral("&Cancel"), buttonRow);
    for (QPushButton* b : {factoryButton, shiftButton, okButton, cancelButton})
        row->addWidget(b);
    connect(factoryButton, &QPushButton::clicked, this, [this] { FactoryReset(); });
    connect(shiftButton, &QPushButton::clicked, this, [this] { WmCalShift(); });
    connect(okButton, &QPushButton::clicked, this, [this] { OKCal(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { AbortCal(); });
}

void WmCalWidget::buildCoeffGroup() {
    coeffGroup = new QGroupBox(QStringLiteral("Calibration coefficients (old:new)"), this);
    auto* outer = new QHBoxLayout(coeffGroup);
    auto* rows = new QVBoxLayout;
    // The order must match the coefficient index: Offset is coefficient 0, Cube coefficient 3.
    const char* const names[] = {"Offset", "Slope", "Curve", "Cube"};
    for (std::size_t i = 0; i < 4; ++i) {
        coeffRows[i] =
            new CoeffWidget(QString::fromLatin1(names[i]), calibsave[i], calibsave[i], coeffGroup);
        rows->addWidget(coeffRows[i]);
    }
    residRow = new CoeffWidget(QString::fromUtf8("\u03A3 resid"), 0.0, 0.0, coeffGroup);
    rows->addWidget(residRow);
    outer->addLayout(rows);
    outer->addLayout(new QVBoxLayout);
}

void WmCalWidget::clearEntry() {
    calWaveLine->clear();
}

// ------------------------------------------------------ reference wavemeters

void WmCalWidget::WLMchanged(int state) {
    // 0 is Qt::Unchecked. This branch also runs when PKSchanged or the failure path below unticks
    // the box.
    if (state == 0) {
        clearEntry();
        calWaveLine->setFocus();
        wmv_.wlmOK = false;
        return;
    }
    if (wmv_.useWLM && WLM_load(wmv_, wlm_)) {
        std::cout << "HighFinesse WLM loaded successfully" << std::endl;
        // Only one source may be active. Unticking a ticked PKS box runs PKSchanged(0), which also
        // empties the entry box and gives it the focus.
        wmv_.pksOK = false;
        if (UsePKS) UsePKS->setChecked(false);
        return;
    }
    if (!wlm_.error().isEmpty()) std::cout << wlm_.error().toStdString() << std::endl;
    wmv_.useWLM = false; // not offered again in this run
    // Re-enters this handler with state 0, which clears wlmOK and the entry box.
    if (UseWLM) UseWLM->setChecked(false);
}

void WmCalWidget::PKSchanged(int state) {
    // Unticking stops the readings through pksOK alone; pksdev keeps its link until another search
    // replaces it or the widget is destroyed.
    if (state == 0) {
        clearEntry();
        calWaveLine->setFocus();
        wmv_.pksOK = false;
        return;
    }
    std::unique_ptr<VekDevice> dev = findPks ? findPks() : nullptr;
    pksdev = std::move(dev);
    // pksOK follows the result of the search, so a search without a device also clears it. The
    // branch below then unticks the box, which re-enters with state 0.
    wmv_.pksOK = static_cast<bool>(pksdev);
    if (!pksdev) {
        wmv_.usePKS = false; // not offered again in this run
        if (UsePKS) UsePKS->setChecked(false);
        return;
    }
    // Counterpart of the step in WLMchanged: the WLM gives way once a PKS link is there.
    wmv_.wlmOK = false;
    if (UseWLM) UseWLM->setChecked(false);
    std::string info;
    // The reply is only printed, so a failed query leaves the PKS selected, with the error text in
    // place of the info.
    try {
        info = pksdev->ask("info");
    } catch (const std::exception& e) {
        info = e.what();
    }
    std::cout << "PKS wavemeter found: " << info << std::endl;
}

double WmCalWidget::PKSget() {
    if (!pksdev) return -1.0;
    try {
        // The command follows devcalunits, so the number comes in the unit the entry box is read
        // in. A missing link, an exception and an unreadable reply all end as -1.
        return pksReading(pksdev->ask(pksCommand(devcalunits)));
    } catch (const std::exception&) {
        return -1.0;
    }
}

void WmCalWidget::readReference() {
    // With no active source the entry box is left alone, so a value typed by hand survives the
    // measurement cycle.
    if (!wmv_.wlmOK && !wmv_.pksOK) return;
    if (wmv_.wlmOK) wmv_.hfwavelength = WLM_getwavelength(wlm_);
    // Comes second, so the PKS reading would win if both flags were set.
    if (wmv_.pksOK) wmv_.hfwavelength = PKSget();
    // Tests whether a reading is present, not its value: 632.81646 appears as "632.8165", and the
    // -1 of a failed PKS query as "-1.0000". Without a reading the box keeps its text.
    if (wmv_.hfwavelength) calWaveLine->setText(qs(calprintf("%.4f", *wmv_.hfwavelength)));
}
