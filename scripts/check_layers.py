#!/usr/bin/env python3
"""Layering check of vekwave's source folders.

Usage: check_layers.py SRC_DIR

Each folder under SRC_DIR has a layer number (LAYERS below; the same table is
in docs/architecture.md). A file may include headers of its own folder and of
folders in lower layers, never of a folder in its own layer or above. Files
in the folders of NO_QT include no Qt header; files in the folders of
NO_WIDGETS (the measurement engine and the hosts' services built on it)
include no Qt Widgets, Qt Print Support or QCustomPlot header and no header of
WIDGET_FOLDERS. A folder missing from the table is an error too, so that a new
folder gets its place in the table. Prints one line per fault and exits with
status 1 when there is any, 0 otherwise.
"""
import os
import re
import sys

# Folder -> layer, lowest first. Folders in one layer do not use each other.
LAYERS = {
    "analysis": 0,     # vek_analysis: pure maths
    "lock": 1,         # vek_lock: PID law
    "core": 2,         # vek_core: Wmv, configuration, command line, initwmv
    "device": 3,       # vek_device: the Wavemeter driver
    "vekui": 3,        # vek_ui: device library, discovery
    "session": 4,      # vek_session: bringing up an instrument session
    "measure": 5,      # vek_measure: measurement engine (cycle, loop, recorder), no widgets
    "measureui": 6,    # vek_measureui: measurement widget, panel, readout, plot
    "server": 6,       # vek_server: measurement server
    "lockui": 6,       # lock dialog and lock loop
    "timeseries": 6,   # time series window
    "calibration": 7,  # calibration tools (on the measurement widget's canvas)
    "hdr": 7,          # high dynamic range images (on the measurement widget's canvas)
    "publish": 7,      # vek_publish: readings on an MQTT broker
    "mainwindow": 8,   # vek_mainwindow: main window, menus, tools; the server's widget handlers
    "web": 8,          # vek_web: embedded web server
    "gui": 9,          # vek_gui: interface library joining the GUI folders
    "app": 10,         # vekwave: start-up, crash hook, main()
}

# Folders whose files include no Qt header.
NO_QT = {"analysis"}

# Folders whose files include no widget: the measurement engine and the
# services both hosts (window and headless) build on it: the measurement
# server, the MQTT publisher and the web server.
NO_WIDGETS = {"measure", "server", "publish", "web"}
# Folders of widgets, which the NO_WIDGETS folders do not include either.
WIDGET_FOLDERS = {"measureui"}
# Headers of Qt Widgets and Qt Print Support (whole families by prefix, the
# rest by name), their module paths, and QCustomPlot.
WIDGET_HEADER = re.compile(
    r"^(Qt(Widgets|PrintSupport)(/.*)?|qcustomplot\.h|"
    r"Q(Graphics|StyleOption|StyleHintReturn|ItemEditor|Widget|Print|Mdi|Wizard|Splitter|"
    r"Scroller|Abstract(Button|GraphicsShapeItem|ItemDelegate|ItemView|ScrollArea|Slider|"
    r"SpinBox|PrintDialog))[A-Za-z0-9_]*)$")
WIDGET_CLASSES = set("""
    QAccessibleWidget QAction QActionGroup QApplication QBoxLayout QButtonGroup QCalendarWidget
    QCheckBox QColorDialog QColormap QColumnView QComboBox QCommandLinkButton QCommonStyle
    QCompleter QDataWidgetMapper QDateEdit QDateTimeEdit QDesktopWidget QDial QDialog
    QDialogButtonBox QDirModel QDockWidget QDoubleSpinBox QErrorMessage QFileDialog
    QFileIconProvider QFileSystemModel QFocusFrame QFontComboBox QFontDialog QFormLayout QFrame
    QGesture QGestureEvent QGestureRecognizer QGridLayout QGroupBox QHBoxLayout QHeaderView
    QInputDialog QItemDelegate QKeyEventTransition QKeySequenceEdit QLCDNumber QLabel QLayout
    QLayoutItem QLineEdit QListView QListWidget QListWidgetItem QMainWindow QMenu QMenuBar
    QMessageBox QMouseEventTransition QOpenGLWidget QPageSetupDialog QPanGesture QPinchGesture
    QPlainTextDocumentLayout QPlainTextEdit QProgressBar QProgressDialog QProxyStyle QPushButton
    QRadioButton QRubberBand QScrollArea QScrollBar QShortcut QSizeGrip QSizePolicy QSlider
    QSpacerItem QSpinBox QSplashScreen QStackedLayout QStackedWidget QStandardItemEditorCreator
    QStatusBar QStyle QStyleFactory QStylePainter QStylePlugin QStyledItemDelegate QSwipeGesture
    QSystemTrayIcon QTabBar QTabWidget QTableView QTableWidget QTableWidgetItem
    QTableWidgetSelectionRange QTapAndHoldGesture QTapGesture QTextBrowser QTextEdit QTileRules
    QTimeEdit QToolBar QToolBox QToolButton QToolTip QTreeView QTreeWidget QTreeWidgetItem
    QTreeWidgetItemIterator QUndoCommand QUndoGroup QUndoStack QUndoView QVBoxLayout QWhatsThis
""".split())


def is_widget_header(name):
    return bool(WIDGET_HEADER.match(name)) or name in WIDGET_CLASSES

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".cxx")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_HEADER = re.compile(r"^(Q[A-Za-z0-9_]*|Qt[A-Za-z0-9_]*/.*)$")


def included_folder(src_dir, file_path, name):
    """The source folder a quoted include refers to, or None."""
    candidates = [os.path.join(os.path.dirname(file_path), name), os.path.join(src_dir, name)]
    for path in candidates:
        rel = os.path.relpath(os.path.normpath(path), src_dir)
        if rel.startswith(".."):
            continue
        parts = rel.split(os.sep)
        if len(parts) >= 2 and os.path.exists(path):
            return parts[0]
    first = name.split("/")[0]
    if "/" in name and first in LAYERS:
        return first
    return None


def check(src_dir):
    faults = []
    for folder in sorted(os.listdir(src_dir)):
        if not os.path.isdir(os.path.join(src_dir, folder)):
            continue
        if folder not in LAYERS:
            faults.append(f"{folder}/: folder has no layer; add it to LAYERS in "
                          f"scripts/check_layers.py and to docs/architecture.md")
            continue
        layer = LAYERS[folder]
        for root, _, files in os.walk(os.path.join(src_dir, folder)):
            for f in sorted(files):
                if not f.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(root, f)
                shown = os.path.relpath(path, src_dir)
                with open(path, encoding="utf-8", errors="replace") as text:
                    for n, line in enumerate(text, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        bracket, name = m.groups()
                        if folder in NO_QT and QT_HEADER.match(name):
                            faults.append(f"{shown}:{n}: includes Qt header <{name}>; "
                                          f"{folder} uses no Qt")
                            continue
                        if folder in NO_WIDGETS and (
                                is_widget_header(name) or
                                (bracket == '"' and
                                 included_folder(src_dir, path, name) in WIDGET_FOLDERS)):
                            faults.append(f"{shown}:{n}: includes widget header {name}; "
                                          f"{folder} uses no widgets")
                            continue
                        if bracket != '"':
                            continue
                        other = included_folder(src_dir, path, name)
                        if other is None or other == folder or other not in LAYERS:
                            continue
                        if LAYERS[other] >= layer:
                            faults.append(f"{shown}:{n}: includes {name}: {other} (layer "
                                          f"{LAYERS[other]}) is not below {folder} (layer {layer})")
    return faults


def main(argv):
    if len(argv) != 2 or not os.path.isdir(argv[1]):
        print("usage: check_layers.py SRC_DIR", file=sys.stderr)
        return 2
    faults = check(os.path.abspath(argv[1]))
    for fault in faults:
        print(fault)
    if faults:
        print(f"layering check: {len(faults)} fault(s)")
        return 1
    print("layering check: every include goes down the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
