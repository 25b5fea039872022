/*
 * Assembles the main window around the measurement widget and carries its state from one run to
 * the next. Construction reads the saved settings first, because the gain and the plot's figure
 * size come from them, then builds menus, plot, layout and status strip, and installs the tools
 * last. Menu entries reach a tool through a function slot that is looked up at the click. Closing
 * the window writes the settings back, returns the camera to the lowest gain preset and ends the
 * event loop.
 */
#include "mainwindow/wmwindow.h"

#include "core/wmv.h"
#include "device/wavemeter.h"
#include "lockui/lockloop.h"
#include "lockui/piddialog.h"
#include "mainwindow/applysettings.h"
#include "mainwindow/consolwindow.h"
#include "mainwindow/savedsettings.h"
#include "mainwindow/tools.h"
#include "measure/cycle.h"
#include "measureui/wmwidget.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSettings>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QAction>
#include <QtWidgets/QActionGroup>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QVBoxLayout>
#include <iostream>

// Resources of a static library are registered by hand, outside any namespace.
static void initVekwaveResources() {
    Q_INIT_RESOURCE(vekwave);
}

namespace {

// Base font size of the measurement widget's minimum size (not the
// application font): 60 x 50 of it.
constexpr int kBaseFont = 11;

QLabel* stripLabel(QWidget* parent, const QString& text, bool centred) {
    auto* label = new QLabel(text, parent);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setFont(parent->font());
    label->setFixedHeight(18);
    if (centred) label->setAlignment(Qt::AlignCenter);
    return label;
}

QString addressText(const Wmv& wmv) {
    // A missing port reads "USB:0"; a missing network address likewise shows as "0" before the
    // colon and port.
    if (wmv.usb) return QStringLiteral("USB:") + QString::fromStdString(wmv.usb_port.value_or("0"));
    return QString::fromStdString(wmv.ip.value_or("0")) + QLatin1Char(':') +
           QString::number(wmv.port);
}

} // namespace

WmWindow::WmWindow(Wmv& wmv, Wavemeter& wm, QWidget* parent)
    : QMainWindow(parent), wmv_(wmv), wm_(wm) {
    // Has to run before the first ":/" path is opened, which is the icon just below.
    initVekwaveResources();

    // Title and icon.
    setWindowTitle(mainWindowTitle(QString::fromStdString(wmv_.vekwaveversion)));
    icon = QIcon(QStringLiteral(":/vekonis_ico.png"));
    setWindowIcon(icon);
    QApplication::setWindowIcon(icon);

    // No acquisition and no focus image yet.
    wmv_.acquire = false;
    wmv_.focus = false;

    // The measurement widget (its timer starts the cycle's ticks).
    w = new WmWidget(wmv_, wm_, this);
    // The window's w and the shared wmv_.w name the same widget; this window is its Qt parent and
    // deletes it.
    wmv_.w = w;
    setCentralWidget(w);
    w->mainwid = this;
    attachLock(w->cycle(), wmv_, wm_);
    tools.pidDialog = [this] { pidDialog(); };

    // Saved window geometry and panel settings, the menus, and the sensor gain
    // the saved settings asked for.
    RestoreSettings(*w);
    buildMenus();
    // Needs both calls above: RestoreSettings chooses camgain_, and buildMenus creates the entry
    // that gainset ticks.
    gainset(camgain_);

    // The plot takes the widget's background as its figure colour.
    const QColor bg = w->palette().color(w->backgroundRole());
    // Three channels as fractions from 0 to 1, the range of QColor's F accessors.
    wmv_.bgndcol = ConfigLiteral::ofList({bg.redF(), bg.greenF(), bg.blueF()});

    // The spectrum plot at the saved figure size, the layout around it, and
    // the status strip.
    QWidget* plot = w->createPlot(figSize_.width, figSize_.height);
    buildLayout(plot);
    statusBar();
    installTools();
}

WmWindow::~WmWindow() = default;

PidDialog* WmWindow::pidDialog() {
    // Both controllers must exist; otherwise the caller gets null and a line on standard output.
    if (!wmv_.pid || !wmv_.pidorv) {
        std::cout << "PID controllers are not set up" << std::endl;
        return nullptr;
    }
    return ::pidDialog(wmv_, wm_, this);
}

// Takes one of two paths. With a complete saved set and a geometry Qt accepts, everything is
// restored; otherwise only the settings dialog's values are applied, the gain index stays 0 and
// the figure keeps its default size.
void WmWindow::RestoreSettings(WmWidget& widget) {
    camgain_ = 0;
    const std::unique_ptr<QSettings> store = openSettings();
    const SavedSettings s = readSavedSettings(*store);
    // restoreGeometry is tried only for a complete set, and returns false for data it does not
    // recognise, which then counts as a first run.
    const bool geometryRestored = s.complete && restoreGeometry(s.windowGeom);
    // 660 x 550 pixels; buildLayout may raise this later but does not lower it.
    widget.setMinimumSize(60 * kBaseFont, 50 * kBaseFont);
    figSize_ = geometryRestored ? s.fig : FigSize{};
    if (!geometryRestored) {
        // First run, or no run ever closed the window (ended by "die" or a
        // crash): the settings dialog's values, saved when it was confirmed,
        // still hold; nothing else is restored.
        applyDialogSettings(s, wmv_);
        return;
    }

    // The exposure goes through the instrument with the limits in force now;
    // the rest are plain state.
    if (s.shutter) wm_.camtime(*s.shutter, wmv_.ncols);
    applySavedSettings(s, wmv_);

    // The panel is brought into line only after the saved values are in wmv_, since these calls
    // pass on or display what is stored there.
    widget.DoUnits(wmv_.unitidx);
    if (widget.intervalEdit) widget.intervalEdit->setText(QString::asprintf("%.1f", wmv_.interval));
    // The handlers take a check box state: 2 is Qt::Checked, 0 is Qt::Unchecked.
    widget.TwodModeChanged(wmv_.Fit2d ? 2 : 0);
    widget.UpdateExposeStr();
    widget.autoExposeChanged(wmv_.autoshutter ? 2 : 0);
    // Not range checked here; gainset turns an index outside the presets into 0.
    camgain_ = s.gain;
}

// Takes a pointer to the slot, not the function in it. The slot is read when the entry is clicked,
// so tools assigned after buildMenus, as installTools runs later, are still found.
QAction* WmWindow::addTool(QMenu* menu, const QString& text, const QString& tip,
                           std::function<void()> WmWindowTools::*tool) {
    QAction* action = menu->addAction(text);
    if (!tip.isEmpty()) action->setStatusTip(tip);
    // The mnemonic mark is dropped so that a message says "LCD screen", not "&LCD screen".
    QString name = text;
    name.remove(QLatin1Char('&'));
    connect(action, &QAction::triggered, this, [this, name, tool] { runTool(name, tools.*tool); });
    return action;
}

// An empty function is a normal case: the user is told that the tool is not available.
void WmWindow::runTool(const QString& name, const std::function<void()>& tool) {
    if (tool) {
        tool();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("vekwave"),
                                QStringLiteral("\"%1\" is not available yet.").arg(name),
                                QMessageBox::Ok, this);
    box->setIconPixmap(
        QPixmap(QStringLiteral(":/logo.png")).scaledToHeight(48, Qt::SmoothTransformation));
    // open() returns at once, so the box must live on the heap and delete itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void WmWindow::buildMenus() {
    QMenuBar* bar = menuBar();

    QMenu* device = bar->addMenu(QStringLiteral("&Device"));
    addTool(device, QStringLiteral("Device network settings"),
            QStringLiteral("Set network config on device"), &WmWindowTools::networkSettings);
    addTool(device, QStringLiteral("Device command"), QStringLiteral("Text commands to device"),
            &WmWindowTools::deviceCommand);
    device->addSeparator();
    consoleAction = device->addAction(QStringLiteral("Console"));
    consoleAction->setStatusTip(QStringLiteral("Show output to console"));
    connect(consoleAction, &QAction::triggered, this, &WmWindow::consolwinCreate);
    errorLogAction = device->addAction(QStringLiteral("Error log"));
    errorLogAction->setStatusTip(QStringLiteral("Show error messages"));
    connect(errorLogAction, &QAction::triggered, this, &WmWindow::errorwinCreate);
    device->addSeparator();
    addTool(device, QStringLiteral("&LCD screen"), QStringLiteral("Download LCD screen image"),
            &WmWindowTools::lcd_screen);
    device->addSeparator();
    exitAction = device->addAction(QStringLiteral("Exit"));
    exitAction->setStatusTip(QStringLiteral("Exit program"));
    // Goes through close(), so this way out also saves the settings in closeEvent.
    connect(exitAction, &QAction::triggered, this, &QWidget::close);

    QMenu* spectrum = bar->addMenu(QStringLiteral("S&pectrum"));
    addTool(spectrum, QStringLiteral("Save spectrum"), QStringLiteral("Save spectrum"),
            &WmWindowTools::saveSpectrum);
    addTool(spectrum, QStringLiteral("Save screenshot"), QStringLiteral("Save screenshot"),
            &WmWindowTools::saveScreen);
    addTool(spectrum, QStringLiteral("HDR spectrum"), QStringLiteral("Show HDR spectrum"),
            &WmWindowTools::doHDR);
    QAction* calibrate = spectrum->addAction(QStringLiteral("&Calibrate"));
    calibrate->setStatusTip(QStringLiteral("Calibrate"));
    connect(calibrate, &QAction::triggered, this, [this] { w->Calibrate(); });

    QMenu* camera = bar->addMenu(QStringLiteral("&Camera"));
    QMenu* gainMenu = camera->addMenu(QStringLiteral("Camera gain adjust"));
    auto* gainGroup = new QActionGroup(this);
    // Checking one entry unchecks the others, which is why gainset only ever ticks the new one.
    gainGroup->setExclusive(true);
    for (int i = 0; i < kGainCount; ++i) {
        QAction* a = gainMenu->addAction(gainMenuText(i));
        a->setCheckable(true);
        gainGroup->addAction(a);
        // i is captured by value, so each entry keeps its own preset index after the loop ends.
        connect(a, &QAction::triggered, this, [this, i] { gainset(i); });
        gainActions[static_cast<size_t>(i)] = a;
    }
    addTool(camera, QStringLiteral("Acquire full image"), QStringLiteral("Acquire full image"),
            &WmWindowTools::snapImage);

    // An action placed directly on the bar: one click runs the tool, with no menu in between.
    QAction* pid = bar->addAction(QStringLiteral("PID"));
    pid->setStatusTip(QStringLiteral("Configure PID"));
    connect(pid, &QAction::triggered, this,
            [this] { runTool(QStringLiteral("PID"), tools.pidDialog); });

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    debugAction = help->addAction(QStringLiteral("&Debug"));
    debugAction->setCheckable(true);
    debugAction->setChecked(false);
    connect(debugAction, &QAction::triggered, this, &WmWindow::debug_toggle);
    help->addSeparator();
    addTool(help, QStringLiteral("&Settings"), QString(), &WmWindowTools::settingsDialog);
    help->addSeparator();
    addTool(help, QStringLiteral("&Manual (local)"),
            QStringLiteral("Open local copy of the manual"), &WmWindowTools::open_manual_local);
    addTool(help, QStringLiteral("&Manual (online)"), QStringLiteral("Open vekonis ORV webpage"),
            &WmWindowTools::open_manual_url);
}

// Builds the row of readouts and row controls under the plot, then lends its fields to the
// measurement widget. Starting values are read from wmv_ once, here.
QWidget* WmWindow::buildStatusStrip() {
    auto* strip = new QWidget(w);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(-5, -5, 0, 0);

    statgood = stripLabel(w, QString(), true);
    statT = stripLabel(w, QString::asprintf("%.2f C", wmv_.temp1avg), true);
    statP = stripLabel(w, QString::asprintf("%.1f hPa", wmv_.press), true);

    focusbutton = new QPushButton(QStringLiteral("&Focus"), w);
    focusbutton->setMaximumWidth(w->fontMetrics().horizontalAdvance(QStringLiteral(".Focus..")));
    connect(focusbutton, &QPushButton::clicked, this,
            [this] { runTool(QStringLiteral("Focus"), tools.focusImage); });

    rowSpinBox = new QSpinBox(w);
    // Set before the value, because a spin box's default maximum of 99 would cut a larger row.
    rowSpinBox->setRange(0, 99999);
    rowSpinBox->setAlignment(Qt::AlignCenter);
    rowSpinBox->setFixedWidth(w->fontMetrics().horizontalAdvance(QStringLiteral("99999UUUU")));
    // Set before the connection below, so showing the starting row does not call changeRow.
    rowSpinBox->setValue(wmv_.row);
    // Typing 450 then reports one change when editing ends, instead of moving to rows 4, 45 and
    // 450 in turn.
    rowSpinBox->setKeyboardTracking(false);
    connect(rowSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
            [this](int n) { w->cycle().changeRow(n); });

    rowAuto = new QCheckBox(QStringLiteral("Auto"), w);
    rowAuto->setFixedWidth(16);
    // As with the row box, the starting state goes in before the signal is connected.
    rowAuto->setChecked(wmv_.autorow);
    connect(rowAuto, &QCheckBox::stateChanged, this,
            [this](int state) { w->rowAutoChanged(state); });

    serialLabel = stripLabel(w, QString::fromStdString(wmv_.serial), false);
    addressLabel = stripLabel(w, addressText(wmv_), false);

    // The items were created as children of w; adding them to the strip's layout makes them
    // children of the strip. The list order is the order on screen, from left to right.
    for (QWidget* item : std::initializer_list<QWidget*>{
             statgood, statT, statP, focusbutton, rowSpinBox, rowAuto, serialLabel, addressLabel})
        row->addWidget(item);

    // The widget writes the status fields and the row box from now on.
    w->statgood = statgood;
    w->statT = statT;
    w->statP = statP;
    w->rowSpinBox = rowSpinBox;
    w->rowAuto = rowAuto;
    return strip;
}

void WmWindow::buildLayout(QWidget* plot) {
    auto* outer = new QVBoxLayout(w);
    outer->setContentsMargins(8, 8, 8, 0);
    auto* grid = new QGridLayout();
    outer->addLayout(grid);

    // Arguments are first row, first column, then rows and columns spanned. A null item is skipped
    // and its cell stays empty, so a widget without one of these groups still gets a layout.
    const auto place = [grid](QWidget* item, int row, int col, int rows, int cols) {
        if (item) grid->addWidget(item, row, col, rows, cols);
    };
    // The plot covers rows 0 to 5 of the three left columns; column 3 beside it holds the setting
    // groups in rows 0 to 4, which leaves row 5 free to stretch.
    place(plot, 0, 0, 6, 3);
    place(w->exposureGroup, 0, 3, 1, 1);
    place(w->intervalGroup, 1, 3, 1, 1);
    place(w->averageGroup, 2, 3, 1, 1);
    place(w->zoomGroup, 3, 3, 1, 1);
    place(w->optionsGroup, 4, 3, 1, 1);
    place(w->readoutGroup, 6, 0, 2, 3);
    place(w->widthGroup, 6, 3, 1, 1);
    place(w->startButton, 8, 0, 1, 2);
    place(w->timeSeriesButton, 8, 2, 1, 1);
    place(w->exitButton, 8, 3, 1, 1);
    // Extra height goes to the plot (row 5, below the right column's groups)
    // and a share of it to the readout (row 7); extra width to the plot's
    // columns. The right column and the status strip keep their size.
    grid->setRowStretch(5, 3);
    grid->setRowStretch(7, 1);
    for (int col = 0; col < 3; ++col)
        grid->setColumnStretch(col, 1);

    QWidget* strip = buildStatusStrip();
    strip->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    outer->addWidget(strip);

    // Never smaller than the layout needs, so no control is squeezed.
    w->setMinimumSize(w->minimumSize().expandedTo(outer->minimumSize()));
}

// The one place where a preset becomes current: it records the index for saving, sends the pair
// and ticks the menu entry. Index 3, for instance, sends camgain(0, 1, 32). Start-up and the gain
// menu both come through here.
void WmWindow::gainset(int index) {
    // Corrected before it is stored, so camgain_ and the array access below stay within the
    // presets.
    if (index < 0 || index >= kGainCount) index = 0;
    camgain_ = index;
    const GainPair p = gainPair(index);
    wm_.camgain(0, p.m, p.g);
    // setChecked does not emit triggered, so ticking the entry does not call gainset again.
    if (QAction* a = gainActions[static_cast<size_t>(index)]) a->setChecked(true);
}

void WmWindow::debug_toggle() {
    wmv_.debug = debugToggle(wmv_.debug);
}

void WmWindow::consolwinCreate() {
    toggleCapture(consolwin_, false, std::cout);
}

void WmWindow::errorwinCreate() {
    toggleCapture(errorwin_, true, std::cerr);
}

// One menu entry both opens and closes its window. Each window is held in two pointers, the member
// passed in and the one published in wmv_, and they must be set and cleared together.
void WmWindow::toggleCapture(QPointer<ConsolWindow>& win, bool errorWindow, std::ostream& stream) {
    QPointer<QWidget>& published = errorWindow ? wmv_.errorwin : wmv_.consolwin;
    if (win) {
        // close() ends the capture in the window's close handler.
        ConsolWindow* open = win;
        // Cleared before close(), so code run by the closing already sees no window; the local
        // copy keeps it reachable for the call.
        win = nullptr;
        published = nullptr;
        open->close();
        return;
    }
    auto* created = new ConsolWindow(frameGeometry(), errorWindow);
    win = created;
    published = created;
    created->show();
    created->startCapture(stream);
    // Covers a window closed by its own button: with both pointers null again, the next menu click
    // opens a new one.
    connect(created, &ConsolWindow::closed, this, [this, errorWindow] {
        (errorWindow ? errorwin_ : consolwin_) = nullptr;
        (errorWindow ? wmv_.errorwin : wmv_.consolwin) = nullptr;
    });
}

void WmWindow::closeEvent(QCloseEvent* event) {
    // Start-up closes the window again after the event loop has ended; the
    // settings of the run are saved (and the gain reset) only once.
    if (!settingsSaved_) {
        // Set before the work starts, so another close event arriving meanwhile does not save
        // twice.
        settingsSaved_ = true;
        // Stands in when there is no plot canvas to measure, so the size from the last run is
        // kept.
        FigSize fig = figSize_;
        if (w && w->plotCanvas()) {
            const QSizeF inches = w->plotSizeInches();
            fig = FigSize{inches.width(), inches.height()};
        }
        const std::unique_ptr<QSettings> store = openSettings();
        // The size is stored in inches, the same unit createPlot is given at the next start.
        writeSavedSettings(*store, settingsToSave(wmv_, saveGeometry(), fig, camgain_));
        const GainPair x1 = gainPair(0);
        // Sent straight to the instrument, after the chosen index has been stored. Going through
        // gainset would also reset camgain_ and the menu tick.
        wm_.camgain(0, x1.m, x1.g);
    }
    event->accept();
    // Closing the main window ends the program even when a capture window is
    // still open.
    QCoreApplication::quit();
}
