// The main window's tools against orvemu: settings, network settings, device
// terminal, saved spectrum, screenshot, full image, display picture, focus
// picture and the manual, each through the real window and driver.
#include "tools_rig.h"

#include "analysis/units.h"
#include "device/link.h"
#include "mainwindow/focuswindow.h"
#include "mainwindow/lcdwindow.h"
#include "mainwindow/manual.h"
#include "mainwindow/netsetdialog.h"
#include "mainwindow/savedsettings.h"
#include "mainwindow/settingsdialog.h"
#include "mainwindow/terminal.h"
#include "measureui/plotcanvas.h"
#include "measureui/wmwidget.h"

#include "processstream.h"
#include "qtapp.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QTextStream>
#include <QtGui/QImage>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTextEdit>
#include <cmath>
#include <iostream>

namespace {

// The call runs while globals are initialised, so the environment is registered before the first
// test starts. googletest takes ownership of it, so nothing here deletes it; the pointer only
// gives the call something to initialise.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

// QLineEdit::setText does not emit editingFinished, so the signal is sent by hand to run whatever
// a user triggers by leaving the field. It also goes out for text that a validator would otherwise
// hold back.
void typeInto(QLineEdit* edit, const QString& text) {
    edit->setText(text);
    emit edit->editingFinished();
}

// ---- settings ----------------------------------------------------------------

TEST(ToolsEmu, SettingsFieldsAreLimitedAndOkWritesAllFive) {
    ToolsRig rig;
    ASSERT_TRUE(rig.ok());
    WmSettingsDialog* d = rig.tools().settingsDialog();
    ASSERT_TRUE(d->isVisible());
    // The pointer to member lets one loop check a different double of Wmv on each row, next to the
    // text the field must show after the edit.
    struct Case {
        SettingField f;
        const char* typed;
        const char* shown;
        double Wmv::*field;
    };
    // All rows act on the same dialog, in order. What the last row for each field leaves behind
    // stays in force: Maxinterval at 86400 and Orvwidth at 500 are not typed again and must turn
    // up in the saved settings below.
    const Case cases[] = {
        {SettingField::Maxshutter, "25000", "20000.0", &Wmv::maxshutter},
        {SettingField::Maxshutter, "-5", "0.0", &Wmv::maxshutter},
        {SettingField::Maxinterval, "100000", "86400.0", &Wmv::maxinterval},
        {SettingField::Orvwidth, "600", "500.0", &Wmv::orvwidth},
        {SettingField::Multiplier, "0.1", "0.25", &Wmv::wave_mult},
    };
    for (const Case& c : cases) {
        typeInto(d->field(c.f), c.typed);
        EXPECT_EQ(d->field(c.f)->text().toStdString(), c.shown) << c.typed;
        // The expected number comes from the shown text, so the field and the value in force have
        // to agree after limiting: 25000 becomes 20000 and 0.1 becomes 0.25 in both places.
        EXPECT_DOUBLE_EQ(rig.wmv.*c.field, QString(c.shown).toDouble()) << c.typed;
    }
    // Text that is not a number puts the value in force back, nothing else.
    typeInto(d->field(SettingField::Maxinterval), QStringLiteral("nan"));
    EXPECT_EQ(d->field(SettingField::Maxinterval)->text().toStdString(), "86400.0");
    EXPECT_DOUBLE_EQ(rig.wmv.maxinterval, 86400.0);

    typeInto(d->field(SettingField::Maxshutter), QStringLiteral("250"));
    typeInto(d->field(SettingField::Multiplier), QStringLiteral("2"));
    d->extraBox->setChecked(true);
    // The box takes effect as soon as it is ticked, before OK is pressed; OK is needed only for
    // the stored copy checked further down.
    EXPECT_TRUE(rig.wmv.extradig);
    d->okButton->click();
    EXPECT_FALSE(d->isVisible());

    const std::unique_ptr<QSettings> store = openSettings();
    // Numbers are compared after conversion, so "250" and "250.0" would both pass. The Extradigit
    // check below compares text and therefore fixes the spelling "true".
    EXPECT_EQ(store->value("Maxshutter").toString().toDouble(), 250.0);
    EXPECT_EQ(store->value("Maxinterval").toString().toDouble(), 86400.0);
    EXPECT_EQ(store->value("ORVwidth").toString().toDouble(), 500.0);
    EXPECT_EQ(store->value("Multiplier").toString().toDouble(), 2.0);
    EXPECT_EQ(store->value("Extradigit").toString().toStdString(), "true");
}

TEST(ToolsEmu, MultiplierReinitialisesThePlotOnlyWhenItChanges) {
    ToolsRig rig;
    ASSERT_TRUE(rig.ok());
    int reinit = 0;
    // This dialog is built directly, not through the tools, so that the reinitialise callback can
    // be a counter.
    auto* d = new WmSettingsDialog(rig.ctx(), [&reinit] { ++reinit; });
    typeInto(d->field(SettingField::Multiplier), QStringLiteral("2"));
    EXPECT_EQ(reinit, 1);
    EXPECT_EQ(d->field(SettingField::Multiplier)->text().toStdString(), "2.00");
    // Both spellings give the value already in force, so the counter must stay at 1: the decision
    // rests on the number, not on the text.
    typeInto(d->field(SettingField::Multiplier), QStringLiteral("2"));
    typeInto(d->field(SettingField::Multiplier), QStringLiteral("2.000"));
    EXPECT_EQ(reinit, 1);
    typeInto(d->field(SettingField::Multiplier), QStringLiteral("1"));
    EXPECT_EQ(reinit, 2);
    d->close();

    // Through the real window: the plot's wavelength axis doubles.
    const double before = rig.win->w->plotCanvas()->xAxis->range().center();
    // The multiplier is back at 1 from the last edit above, which is why typing 2 here must scale
    // the centre of the axis by exactly 2.
    WmSettingsDialog* real = rig.tools().settingsDialog();
    typeInto(real->field(SettingField::Multiplier), QStringLiteral("2"));
    const double after = rig.win->w->plotCanvas()->xAxis->range().center();
    EXPECT_NEAR(after / before, 2.0, 1e-6);
    real->close();
}

// ---- network settings ------------------------------------------------------------

TEST(ToolsEmu, NetworkDialogRefusesMalformedAddressesAndSendsTheRest) {
    ToolsRig rig;
    ASSERT_TRUE(rig.ok());
    // The emulator is asked directly, not through the window's link, so the reply shows what the
    // instrument itself holds. The whole reply is kept and compared later without parsing.
    const std::string before = rig.emu->command("get,ipaddr");
    rig.wmv.acquire = true;
    // Acquisition is switched on just before, so that the stop made by opening the dialog can be
    // seen.
    WmNetDialog* d = rig.tools().netsetDialog();
    EXPECT_FALSE(rig.wmv.acquire);
    // Initial values: the host's prefix with a trailing dot, gateway prefix + 1.
    const QString prefix = d->addrEdit->text();
    const QStringList host = QString::fromStdString(Wavemeter::findmyip().value_or("")).split('.');
    // A host without an address gives an empty string, which splits into one part, not four. The
    // prefix check is then skipped and the test can still run on such a machine.
    if (host.size() == 4) {
        EXPECT_EQ(prefix, host[0] + "." + host[1] + "." + host[2] + ".");
    }
    EXPECT_EQ(d->gwEdit->text(), prefix + "1");
    EXPECT_EQ(d->maskEdit->text().toStdString(), "255.255.255.0");
    EXPECT_EQ(d->portEdit->text().toStdString(), "7802");
    EXPECT_TRUE(d->dhcpBox->isChecked());

    // Trailing dot: nothing asked, nothing sent, the dialog stays.
    d->netaccept();
    // rig.asked collects the message boxes as "title|text" and is never cleared in this test, so
    // the counts further down add up: 0 here, 1 after Abort, 2 after Save.
    EXPECT_TRUE(rig.asked.empty());
    EXPECT_TRUE(d->isVisible());
    // A port that is not a whole number is refused the same way.
    typeInto(d->addrEdit, QStringLiteral("300.1.2.3"));
    typeInto(d->portEdit, QStringLiteral("78o2"));
    d->netaccept();
    EXPECT_TRUE(rig.asked.empty());
    EXPECT_EQ(rig.emu->command("get,ipaddr"), before);

    // Abort: nothing sent, dialog stays.
    typeInto(d->portEdit, QStringLiteral("7900"));
    // Clearing this box is what the zero in the get,dhcp reply further down checks; the USB test
    // leaves the box as it opened and expects a nonzero value.
    d->dhcpBox->setChecked(false);
    rig.answer = QMessageBox::Abort;
    d->netaccept();
    ASSERT_EQ(rig.asked.size(), 1u);
    EXPECT_EQ(rig.emu->command("get,ipaddr"), before);
    EXPECT_TRUE(d->isVisible());

    rig.answer = QMessageBox::Save;
    // Nothing is typed again between Abort and Save, so the dialog must have kept its fields after
    // the first answer.
    d->netaccept();
    ASSERT_EQ(rig.asked.size(), 2u);
    // The whole box is compared, including the serial number and the warning about losing the
    // network connection. That warning belongs to the network link; the USB test checks that it is
    // absent.
    EXPECT_EQ(rig.asked[1], "Verify|<font color=#001043><b><center>Are you sure you want to save "
                            "new values to wavemeter " +
                                rig.wmv.serial +
                                "?<p>Doing so will close your TCP/IP network connection.");
    EXPECT_FALSE(d->isVisible());
    EXPECT_FALSE(rig.wmv.acquire); // stays stopped after a confirmed change
    // The program's own copy of address and port must follow the change too. An unset address
    // becomes an empty string, which fails the comparison instead of throwing.
    EXPECT_EQ(rig.wmv.ip.value_or(""), "300.1.2.3");
    EXPECT_EQ(rig.wmv.port, 7900);
    const std::string ip = rig.emu->command("get,ipaddr");
    // Only the presence of the address is required, so the rest of the reply format is left open.
    EXPECT_NE(ip.find("300.1.2.3"), std::string::npos) << ip;
    const std::string gw = rig.emu->command("get,ipgw");
    EXPECT_NE(gw.find((prefix + "1").toStdString()), std::string::npos) << gw;
    EXPECT_EQ(std::stol(rig.emu->command("get,dhcp"), nullptr, 16), 0);
    const std::string port = rig.emu->command("get,ipport");
    EXPECT_NE(port.find("7900"), std::string::npos) << port;
}

TEST(ToolsEmu, NetworkDialogCancelRestoresAcquisition) {
    ToolsRig rig;
    ASSERT_TRUE(rig.ok());
    // Both starting states are tried because a dialog that simply switched acquisition on when
    // cancelled would pass with true alone.
    for (const bool acquiring : {true, false}) {
        rig.wmv.acquire = acquiring;
        WmNetDialog* d = rig.tools().netsetDialog();
        EXPECT_FALSE(rig.wmv.acquire);
        // Calling the signal emits it, which has the effect of the Cancel button without looking
        // that button up.
        d->buttons->rejected();
        EXPECT_EQ(rig.wmv.acquire, acquiring);
        QApplication::processEvents();
    }
    EXPECT_TRUE(rig.asked.empty());
}

TEST(ToolsEmu, NetworkDialogOverUsbLeavesTheLinkWorking) {
    // The argument true gives the rig a USB link instead of a network one.
    ToolsRig rig(true);
    ASSERT_TRUE(rig.ok());
    WmNetDialog* d = rig.tools().netsetDialog();
    typeInto(d->addrEdit, QStringLiteral("10.1.2"));
    d->netaccept();
    ASSERT_EQ(rig.asked.size(), 1u);
    EXPECT_EQ(rig.asked[0].find("TCP/IP"), std::string::npos) << rig.asked[0];
    EXPECT_NE(rig.asked[0].find(rig.wmv.serial + "?"), std::string::npos);
    EXPECT_FALSE(rig.wmv.acquire);
    // The USB link still answers, and the instrument holds the address.
    EXPECT_NE(rig.wm->get("ipaddr").find("10.1.2"), std::string::npos);
    // The reply is hexadecimal: the text 37 reads as 3 * 16 + 7 = 55.
    EXPECT_EQ(std::stol(rig.wm->get("dhcp"), nullptr, 16), 55);
}

// ---- device terminal ------------------------------------------------------------------

QStringList paragraphs(const WmTerminal* t) {
    // Each command and each reply is a paragraph of its own, so the result can be indexed: the
    // command at an even position, its reply right after it. Empty paragraphs are kept, and an
    // empty transcript gives a list with one empty string.
    return t->transcript->toPlainText().split('\n');
}

TEST(ToolsEmu, TerminalFiltersSendsAndColours) {
    ToolsRig rig;
    ASSERT_TRUE(rig.ok());
    rig.wmv.acquire = true;
    WmTerminal* t = rig.tools().telnetDialog();
    EXPECT_FALSE(rig.wmv.acquire);
    t->tnet_cmd("reset,all");
    // The blank after the comma is deliberate: the refusal must not depend on the exact spacing of
    // the command.
    t->tnet_cmd("cam, bsnap");
    t->tnet_cmd("get,serial");
    // The words that close the terminal are matched in lower case. Capitals go to the instrument
    // like any other command, whereas "quit" near the end of this test closes the window.
    t->tnet_cmd("QUIT");
    const QStringList p = paragraphs(t);
    // Four commands with one reply each make at least 8 paragraphs. This has to be an ASSERT
    // because the lines below index up to p[7].
    ASSERT_GE(p.size(), 8);
    EXPECT_EQ(p[0].toStdString(), "reset,all");
    EXPECT_EQ(p[1].toStdString(), "Cannot execute that command here");
    EXPECT_EQ(p[2].toStdString(), "cam, bsnap");
    EXPECT_EQ(p[3].toStdString(), "Cannot execute that command here");
    EXPECT_EQ(p[4].toStdString(), "get,serial");
    // The reply to get,serial follows directly: nothing of the refused
    // commands was sent before it.
    EXPECT_EQ(p[5].toStdString(), rig.wmv.serial);
    EXPECT_EQ(p[6].toStdString(), "QUIT");
    EXPECT_FALSE(p[7].isEmpty()); // the instrument's answer to an unknown command
    EXPECT_NE(p[7].toStdString(), "Cannot execute that command here");
    // Plain text carries no colour, so the colours are looked for in the HTML form, where they
    // appear as hex codes.
    const QString html = t->transcript->toHtml();
    EXPECT_TRUE(html.contains("#006400")) << "dark green command";
    EXPECT_TRUE(html.contains("#8b0000")) << "dark red refusal";
    EXPECT_TRUE(t->commandEdit->text().isEmpty());

    // Empty line: nothing sent, nothing awaited.
    const int before = static_cast<int>(paragraphs(t).size());
    t->tnet_cmd("");
    // A command that was sent adds two paragraphs, itself and a reply or "(no reply)". Allowing
    // one leaves room for a blank line but not for an exchange.
    EXPECT_LE(paragraphs(t).size(), before + 1);

    // A command left unanswered: "(no reply)", the terminal carries on.
    rig.wm->link()->setTimeout(0.3);
    // The stall covers one command: the next get,serial goes unanswered and the one after it gets
    // its reply again. The short timeout set above keeps the wait to a fraction of a second.
    rig.emu->command("emu,stall,1");
    t->tnet_cmd("get,serial");
    EXPECT_EQ(paragraphs(t).last().toStdString(), "(no reply)");
    t->tnet_cmd("get,serial");
    EXPECT_EQ(paragraphs(t).last().toStdString(), rig.wmv.serial);

    t->tnet_cmd("quit");
    EXPECT_FALSE(t->isVisible());
    // Acquisition was on when the terminal opened and off while it was in use, so closing it has
    // to bring back the earlier state.
    EXPECT_TRUE(rig.wmv.acquire);
    for (const char* word : {"exit", "close"}) {
        rig.wmv.acquire = false;
        WmTerminal* again = rig.tools().telnetDialog();
        // A terminal opened after another was closed must start empty, without the earlier
        // transcript.
        EXPECT_TRUE(again->transcript->toPlainText().isEmpty());
        again->tnet_cmd(word);
        EXPECT_FALSE(again->isVisible()) << word;
        QApplication::processEvents();
    }
}

TEST(ToolsEmu, TerminalOnUsbRefusesBareGet) {
    ToolsRig rig(true);
    ASSERT_TRUE(rig.ok());
    WmTerminal* t = rig.tools().telnetDialog();
    // Only the bare word is refused: "get,serial" below also begins with "get" and is answered
    // over USB.
    t->tnet_cmd("get");
    t->tnet_cmd("hel");
    t->tnet_cmd("get,serial");
    const QStringList p = paragraphs(t);
    ASSERT_GE(p.size(), 6);
    EXPECT_EQ(p[1].toStdString(), "Cannot execute via USB");
    EXPECT_EQ(p[3].toStdString(), "Cannot execute via USB");
    EXPECT_EQ(p[5].toStdString(), rig.wmv.serial);
    t->doneButton->click();
}

// ---- saved spectrum and screenshot ----------------------------------------------------

TEST(ToolsEmu, SpectrumInTHzWithMultiplierTwoByIncreasingWavelength) {
    ToolsRig rig;
    ASSERT_TRUE(rig.ok());
    rig.wmv.units = "THz";
    rig.wmv.wave_mult = 2.0;
    // Neither folder exists yet, so saving has to create both levels first.
    const QString file = rig.ptyDir.filePath("new/deeper/spec.dat");
    // This hook stands in for the file dialog. It receives the title, the starting place, the
    // filter and a flag for confirming an overwrite, and it returns the chosen path.
    rig.ctx().askSaveFile = [&](const QString& title, const QString& start, const QString& filter,
                                bool) {
        EXPECT_EQ(title.toStdString(), "Save spectrum as");
        EXPECT_EQ(start.toStdString(), rig.wmv.datadir);
        EXPECT_EQ(filter.toStdString(), "Spectrum data (*.dat);;All files (*)");
        return file;
    };
    rig.tools().saveSpectrum();
    // After a save the data folder becomes the folder of the chosen file, with its trailing slash.
    EXPECT_EQ(rig.wmv.datadir, rig.ptyDir.filePath("new/deeper/").toStdString());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    // Skipping empty parts drops the piece after the last newline, so the number of lines can be
    // compared directly with the number of points.
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    const auto& x = rig.wmv.x;
    const auto& y = rig.wmv.y;
    ASSERT_EQ(static_cast<std::size_t>(lines.size()), x.size());
    // The raw wavelength x is in the instrument's air (refractive index
    // 1.00024 to 1.00029 in a laboratory): the frequency c / (n x), halved by
    // the multiplier.
    const auto lo = std::min_element(x.begin(), x.end()) - x.begin();
    // Lines are written by increasing wavelength, so the first must belong to the smallest x and
    // the last to the largest, wherever these stand in the array.
    const auto hi = std::max_element(x.begin(), x.end()) - x.begin();
    const QStringList first = lines.first().split('\t');
    const QStringList last = lines.last().split('\t');
    const double c = 299792.458; // nm THz
    for (const auto& [line, k] : {std::make_pair(first, lo), std::make_pair(last, hi)}) {
        // The written value is f = c / (2 n x), solved here for n. With x = 600 nm, c / (2 x) is
        // 249.8271 THz; a line reading 249.7596 gives n = 1.00027, inside the limits. A vacuum
        // value would give 1 and fail.
        const double n = c / (2 * line[0].toDouble() * x[k]);
        EXPECT_GT(n, 1.00024) << line[0].toStdString();
        EXPECT_LT(n, 1.00029) << line[0].toStdString();
    }
    // Sorting by wavelength must carry each intensity along with its own x, unscaled by the
    // multiplier.
    EXPECT_DOUBLE_EQ(first[1].toDouble(), y[lo]);
    EXPECT_DOUBLE_EQ(last[1].toDouble(), y[hi]);
    // This lies above every frequency that can occur, so the first line passes. The comparison is
    // strict, so a repeated frequency fails as well.
    double previous = 1e99;
    for (const QString& line : lines) {
        const double v = line.split('\t')[0].toDouble();
        EXPECT_LT(v, previous); // decreasing frequency
        previous = v;
    }
}

TEST(ToolsEmu, ScreenshotGoesToPngAndPdfBesideTheTypedName) {
    ToolsRig rig;
    ASSERT_TRUE(rig.ok());
    // The name already ends in .png on purpose. Both suffixes are added to the full name, giving
    // plot.png.png and plot.png.pdf, and the last check makes sure that .png was not replaced to
    // give plot.pdf.
    const QString name = rig.ptyDir.filePath("shots/plot.png");
    rig.ctx().askSaveFile = [&](const QString& title, const QString&, const QString& filter, bool) {
        EXPECT_EQ(title.toStdString(), "Save screenshot as");
        EXPECT_EQ(filter.toStdString(), "pdf and png (*)");
        return name;
    };
    rig.tools().saveScreen();
    const QImage png(name + ".png");
    // QImage is null when the file is absent or cannot be decoded, so this covers both.
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.size(), rig.win->w->plotCanvas()->size());
    QFile pdf(name + ".pdf");
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5) == "%PDF-");
    EXPECT_FALSE(QFile::exists(rig.ptyDir.filePath("shots/plot.pdf")));
}

TEST(ToolsEmu, UnwritableFolderPrintsAndKeepsTheDataFolder) {
    ToolsRig rig;
    ASSERT_TRUE(rig.ok());
    // A plain file stands where a folder is needed, so creating a folder beneath it fails for
    // every user, even one whom file permissions would not stop.
    QFile blocker(rig.ptyDir.filePath("plainfile"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const std::string datadir = rig.wmv.datadir;
    rig.ctx().askSaveFile = [&](const QString&, const QString&, const QString&, bool) {
        return rig.ptyDir.filePath("plainfile/sub/spec.dat");
    };
    ProcessStream out(std::cout);
    rig.tools().saveSpectrum();
    EXPECT_NE(out.text().find("Unable to create folder"), std::string::npos) << out.text();
    // The data folder may move only once the new folder can be used; a failed save leaves the next
    // proposal where it was.
    EXPECT_EQ(rig.wmv.datadir, datadir);
}

// ---- full image --------------------------------------------------------------------------

TEST(ToolsEmu, FullImageIsA16BitTiffNamedWithTheTime) {
    ToolsRig rig;
    ASSERT_TRUE(rig.ok());
    rig.wmv.acquire = true;
    // The clock is fixed so that the file name can be predicted. Single-digit parts show the zero
    // padding: 9:05:07 must become 090507.
    rig.ctx().now = [] { return QDateTime(QDate(2024, 3, 3), QTime(9, 5, 7)); };
    rig.ctx().askSaveFile = [&](const QString& title, const QString&, const QString& filter, bool) {
        EXPECT_EQ(title.toStdString(), "Save full image as");
        EXPECT_EQ(filter.toStdString(), ".tiff (*.tiff);;All files (*)");
        return rig.ptyDir.filePath("image.tiff");
    };
    ProcessStream out(std::cout);
    rig.tools().snapImage();
    EXPECT_TRUE(rig.wmv.acquire);
    // The time goes between the base name and the suffix: image.tiff becomes
    // image240303_090507.tiff.
    const QString path = rig.ptyDir.filePath("image240303_090507.tiff");
    EXPECT_NE(out.text().find("Writing data to file " + path.toStdString()), std::string::npos);

    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, spp = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    // The samples-per-pixel tag may be absent from a TIFF file; the Defaulted call then supplies
    // the standard value 1, where the plain call would leave the variable untouched.
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    EXPECT_EQ(width, 2592u);
    EXPECT_EQ(height, 1932u);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(spp, 1);
    // The brightest pixel is the laser spot where the emulator put it.
    std::vector<uint16_t> line(width);
    uint16_t best = 0;
    uint32_t bestRow = 0, bestCol = 0;
    for (uint32_t r = 0; r < height; ++r) {
        // Each call fills one row, 2592 samples of 16 bits or 5184 bytes, and returns 1 on
        // success.
        ASSERT_EQ(TIFFReadScanline(tif, line.data(), r, 0), 1);
        for (uint32_t c = 0; c < width; ++c)
            if (line[c] > best) {
                best = line[c];
                bestRow = r;
                bestCol = c;
            }
    }
    TIFFClose(tif);
    const OrvemuProcess::Truth truth = rig.emu->truth();
    // Without this bound an empty image would leave best at 0 and the position at row 0, column 0,
    // and the failures below would point to a misplaced spot, not a missing one.
    EXPECT_GT(best, 1000);
    EXPECT_NEAR(bestCol, truth.col, 3.0);
    EXPECT_NEAR(bestRow, truth.row, 3.0);
}

TEST(ToolsEmu, FullImageCancelledWritesNothingAndRestoresAcquisition) {
    ToolsRig rig;
    ASSERT_TRUE(rig.ok());
    for (const bool acquiring : {true, false}) {
        rig.wmv.acquire = acquiring;
        rig.tools().snapImage(); // the rig's dialog answers "cancel"
        EXPECT_EQ(rig.wmv.acquire, acquiring);
    }
    // This looks only at files directly in the rig's folder, which is where the previous test has
    // its image written.
    EXPECT_TRUE(QDir(rig.ptyDir.path()).entryList({"*.tiff"}).isEmpty());
}

TEST(ToolsEmu, FullImageIsRefusedOverUsb) {
    ToolsRig rig(true);
    ASSERT_TRUE(rig.ok());
    bool asked = false;
    rig.ctx().askSaveFile = [&](const QString&, const QString&, const QString&, bool) {
        asked = true;
        return QString();
    };
    rig.tools().snapImage();
    // The refusal has to come before the file dialog. This local flag watches the file dialog,
    // while rig.asked holds the message boxes.
    EXPECT_FALSE(asked);
    ASSERT_EQ(rig.asked.size(), 1u);
    EXPECT_NE(
        rig.asked[0].find("<font color=#001043><b><center>Cannot acquire full image over USB."),
        std::string::npos);
}

// ---- display picture ------------------------------------------------------------------------

// Answers "disp,dump" with a fixed dump, everything else with "OK".
class DumpLink : public Link {
public:
    // The dump is kept apart from the bytes waiting to be read, so every "disp,dump" returns it
    // whole again.
    explicit DumpLink(QByteArray dump) : dump_(std::move(dump)) {}
    bool isUsb() const override { return false; }
    bool isOpen() const override { return true; }
    void close() override {}
    // Each send replaces what is still waiting, so unread bytes of an earlier reply never mix with
    // the next one.
    void send(const QByteArray& bytes) override {
        pending_ = bytes.startsWith("disp,dump") ? dump_ : QByteArray("OK\n");
    }
    // Hands out at most n bytes and keeps the rest for the next call. With nothing left it returns
    // an empty array at once, so a test never waits for a timeout.
    QByteArray recv(int n) override {
        const QByteArray out = pending_.left(n);
        pending_.remove(0, out.size());
        return out;
    }
    QByteArray sendGet(const QByteArray& bytes, int n) override {
        send(bytes);
        return recv(n);
    }
    void setTimeout(double) override {}
    double timeout() const override { return 1.0; }
    void discardInput() override { pending_.clear(); }

private:
    QByteArray dump_;
    QByteArray pending_;
};

TEST(ToolsEmu, DisplayPictureFromAKnownDump) {
    ToolsRig rig;
    ASSERT_TRUE(rig.ok());
    // Page 0, column 0: 0x81 lights rows 0 and 7; page 7, column 127: 0x80
    // lights row 63; page 3, column 5: 0x04 lights row 26.
    QByteArray dump(1024, '\0');
    // A byte at page * 128 + column holds eight rows, and its bit b lights row page * 8 + b. So
    // 0x80 on page 7 is row 7 * 8 + 7 = 63, and 0x04 on page 3 is row 3 * 8 + 2 = 26.
    dump[0] = static_cast<char>(0x81);
    dump[7 * 128 + 127] = static_cast<char>(0x80);
    dump[3 * 128 + 5] = 0x04;
    // From here on the window talks to the fixed dump and no longer to the emulator; the link
    // passes into the instrument object's ownership.
    rig.wm->setLink(std::make_unique<DumpLink>(dump));
    rig.wmv.datadir = rig.ptyDir.path().toStdString() + "/";
    rig.ctx().now = [] { return QDateTime(QDate(2024, 3, 3), QTime(9, 5, 7)); };
    WmLcdWindow* win = rig.tools().lcd_screen();
    ASSERT_NE(win, nullptr);
    // The window shows each display pixel as 2 by 2 screen pixels, while picture() and the saved
    // file keep the display's own 128 by 64.
    EXPECT_EQ(win->size(), QSize(256, 128));
    const QImage& pic = win->picture();
    ASSERT_EQ(pic.size(), QSize(128, 64));
    int lit = 0;
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 128; ++c)
            if (qGray(pic.pixel(c, r)) > 128) ++lit;
    // Two bits from 0x81 and one from each of the other bytes make 4. Together with the four
    // points checked next, this proves that no other pixel is lit.
    EXPECT_EQ(lit, 4);
    for (const QPoint p : {QPoint(0, 0), QPoint(0, 7), QPoint(127, 63), QPoint(5, 26)})
        EXPECT_GT(qGray(pic.pixel(p)), 128) << p.x() << "," << p.y();

    QString proposed;
    const QString saved = rig.ptyDir.filePath("lcd/shot.png");
    rig.ctx().askSaveFile = [&](const QString& title, const QString& start, const QString&,
                                bool confirm) {
        EXPECT_EQ(title.toStdString(), "Save LCD image");
        EXPECT_FALSE(confirm);
        proposed = start;
        return saved;
    };
    // A left click saves. The proposed name is the data folder plus the fixed time, and the hook
    // returns a different path so that the following click can show which folder is remembered.
    win->lcdGetmouse(Qt::LeftButton);
    EXPECT_EQ(proposed, rig.ptyDir.path() + "/20240303-090507.png");
    const QImage back(saved);
    ASSERT_EQ(back.size(), QSize(128, 64));
    EXPECT_GT(qGray(back.pixel(5, 26)), 128);
    EXPECT_LT(qGray(back.pixel(6, 26)), 128);
    EXPECT_TRUE(win->isVisible());
    // The next proposal lies in the folder of that save.
    win->lcdGetmouse(Qt::MiddleButton);
    // The middle button saves just as the left one does; only the right button closes the window.
    EXPECT_EQ(proposed, rig.ptyDir.path() + "/lcd/20240303-090507.png");
    win->lcdGetmouse(Qt::RightButton);
    EXPECT_FALSE(win->isVisible());
}

// ---- focus picture ------------------------------------------------------------------------------

TEST(ToolsEmu, FocusPictureOpensAndClicksMoveTheRow) {
    ToolsRig rig;
    ASSERT_TRUE(rig.ok());
    ProcessStream out(std::cout);
    rig.tools().focusImage(Qt::NoModifier);
    ASSERT_TRUE(rig.wmv.focus);
    WmFocus* f = rig.tools().focus();
    ASSERT_NE(f->window(), nullptr);
    EXPECT_EQ(f->window()->size(), QSize(160, 160));
    EXPECT_NE(
        out.text().find("Use left mouse button to centre, right mouse button to save new row"),
        std::string::npos);

    // The picture refreshed 30 rows beside the spot; a click a few rows from
    // the spot centres the row on it.
    const int spotRow = static_cast<int>(std::lround(rig.emu->truth().row));
    rig.win->rowSpinBox->setValue(spotRow + 30);
    // Tracking and clicks work from wmv.row, so the spin box must have passed its value on before
    // the picture is refreshed.
    ASSERT_EQ(rig.wmv.row, spotRow + 30);
    ASSERT_TRUE(f->updateFocus());
    const int spotY = 80 + 30; // the spot's picture row, counted from the top
    // Row r lies at picture height 80 + (present row - r), so higher rows are nearer the top. The
    // click at 106 means row spot + 30 - 26 = spot + 4, and the result must still be within 2 of
    // the spot: the click is refined to the line found near it.
    f->focusGetmouse(Qt::LeftButton, spotY - 4);
    EXPECT_NEAR(rig.wmv.row, spotRow, 2) << out.text();
    EXPECT_EQ(rig.win->rowSpinBox->value(), rig.wmv.row);
    EXPECT_NE(out.text().find("New row = " + std::to_string(rig.wmv.row)), std::string::npos);
    const int centred = rig.wmv.row;

    // For the right button the height does not matter. The present row is stored, not the row at
    // height 10.
    f->focusGetmouse(Qt::RightButton, 10);
    EXPECT_NE(
        out.text().find("Default row set to " + std::to_string(centred) + " in device eeprom"),
        std::string::npos);
    EXPECT_EQ(std::stol(rig.emu->command("get,row"), nullptr, 16), centred);

    // A click 40 rows off the spot finds no line: the row stays.
    ASSERT_TRUE(f->updateFocus()); // tracking may move it by 2 about the spot
    const int kept = rig.wmv.row;
    EXPECT_NEAR(kept, centred, 2);
    // Height 40 is 40 rows above the middle, so it points at row kept + 40.
    f->focusGetmouse(Qt::LeftButton, 80 - 40);
    EXPECT_EQ(rig.wmv.row, kept);
    EXPECT_NE(
        out.text().find("No spot at the clicked row; the row stays at " + std::to_string(kept)),
        std::string::npos);

    rig.tools().focusImage(Qt::NoModifier); // off
    EXPECT_FALSE(rig.wmv.focus);
    EXPECT_FALSE(f->window() && f->window()->isVisible());
    EXPECT_EQ(rig.win->focusbutton->text().toStdString(), "Focus");

    // With Ctrl the picture is a strip as wide as the full image, 2592 pixels, and 14 rows high.
    // Focus has to be switched off between the modes because the next call would otherwise only
    // turn it off.
    rig.tools().focusImage(Qt::ControlModifier);
    EXPECT_EQ(f->window()->size(), QSize(2592, 14));
    rig.tools().focusImage(Qt::NoModifier);

    rig.tools().focusImage(Qt::AltModifier);
    EXPECT_TRUE(rig.wmv.reffocus);
    EXPECT_TRUE(rig.wmv.focusRefRow);
    EXPECT_EQ(rig.win->focusbutton->text().toStdString(), "Ref");
    // In this mode the spin box shows the reference row. Leaving the mode must bring the normal
    // row back, as the last check of this test demands.
    EXPECT_EQ(rig.win->rowSpinBox->value(), rig.wmv.refrow);
    rig.tools().focusImage(Qt::NoModifier);
    EXPECT_FALSE(rig.wmv.reffocus);
    EXPECT_EQ(rig.win->rowSpinBox->value(), rig.wmv.row);
}

TEST(ToolsEmu, FocusRefreshMovesTheRowTwoTowardsTheSpot) {
    ToolsRig rig;
    ASSERT_TRUE(rig.ok());
    const OrvemuProcess::Truth truth = rig.emu->truth();
    rig.tools().focusImage(Qt::NoModifier);
    ASSERT_TRUE(rig.wmv.focus);
    rig.wmv.autorow = true;
    // The spot 30 rows below and above the present row: each refresh moves
    // the row by 2 towards it.
    for (const int offset : {30, -30}) {
        // The sign of the offset decides the direction: starting 30 above the spot's row number
        // the row must fall to start - 2, and starting 30 below it must rise to start + 2.
        const int start = static_cast<int>(std::lround(truth.row)) + offset;
        rig.wmv.row = start;
        ASSERT_TRUE(rig.tools().focus()->updateFocus());
        EXPECT_EQ(rig.wmv.row, offset > 0 ? start - 2 : start + 2) << "spot at " << truth.row;
    }
    rig.wmv.autorow = false;
    rig.wmv.row = 1000;
    ASSERT_TRUE(rig.tools().focus()->updateFocus());
    // The same refresh with autorow off must leave the row alone, so the movement above comes from
    // tracking and not from drawing the picture.
    EXPECT_EQ(rig.wmv.row, 1000);

    // Far from the spot (the row's spectrum and the picture hold only noise),
    // tracking stays put however often the picture is refreshed, and the
    // picture stays at the column where the line was last seen.
    rig.wmv.autorow = true;
    // The picture spans 160 rows around the present one, about 80 each way, so a spot 300 rows off
    // lies well outside it.
    const int far = static_cast<int>(std::lround(truth.row)) + 300;
    rig.wmv.row = far;
    for (int i = 0; i < 10; ++i) {
        // The spectrum must belong to the row being tested. Nothing else in this loop renews it,
        // and a line left over from another row would look like a signal here.
        rig.wmv.y = rig.wm->spectrum(rig.wmv.row).y;
        ASSERT_TRUE(rig.tools().focus()->updateFocus());
    }
    EXPECT_EQ(rig.wmv.row, far);
    // Laser off at the spot's own row: no line, no spot, no move.
    rig.emu->command("emu,power,0");
    // An offset of 20 lies inside the picture, closer than the 30 that made the row move above.
    // With the laser on, tracking would act here, so a row that stays put is due to the missing
    // light.
    const int onSpot = static_cast<int>(std::lround(truth.row)) + 20;
    rig.wmv.row = onSpot;
    for (int i = 0; i < 5; ++i) {
        rig.wmv.y = rig.wm->spectrum(rig.wmv.row).y;
        ASSERT_TRUE(rig.tools().focus()->updateFocus());
    }
    EXPECT_EQ(rig.wmv.row, onSpot);
}

TEST(ToolsEmu, HdrMenuSwitchesTheWindowWhenOneCanBeMade) {
    ToolsRig rig;
    ASSERT_TRUE(rig.ok());
    // The program's own HDR window, switched on and off.
    ASSERT_TRUE(rig.tools().doHDR());
    EXPECT_TRUE(rig.wmv.hdractive);
    ASSERT_TRUE(rig.wmv.hdrwin);
    EXPECT_EQ(rig.wmv.hdrwin->windowTitle(), QStringLiteral("Vekonis Wavemeter HDR"));
    ASSERT_TRUE(rig.tools().doHDR());
    EXPECT_FALSE(rig.wmv.hdractive);
    int made = 0;
    // Replacing the factory makes it possible to count how often a window is created.
    rig.tools().makeHdrWindow = [&made](QWidget* parent) {
        ++made;
        auto* w = new QWidget(parent, Qt::Window);
        w->setAttribute(Qt::WA_DeleteOnClose);
        return w;
    };
    ASSERT_TRUE(rig.tools().doHDR());
    EXPECT_TRUE(rig.wmv.hdractive);
    ASSERT_TRUE(rig.wmv.hdrwin);
    EXPECT_TRUE(rig.wmv.hdrwin->isVisible());
    EXPECT_EQ(rig.wmv.hdrwin->parentWidget(), rig.win.get());
    // The raw pointer is kept because wmv.hdrwin need not point to this window once HDR is
    // switched off.
    QWidget* first = rig.wmv.hdrwin;
    ASSERT_TRUE(rig.tools().doHDR());
    EXPECT_FALSE(rig.wmv.hdractive);
    // If switching off closes the window, WA_DeleteOnClose destroys it through deleteLater, so it
    // still exists here. No events may be processed between the call and this check.
    EXPECT_FALSE(first->isVisible());
    // Choosing it again makes a new window.
    ASSERT_TRUE(rig.tools().doHDR());
    EXPECT_EQ(made, 2);
}

// A sub-image whose pixels all have one value.
class FlatLink : public Link {
public:
    bool isUsb() const override { return false; }
    bool isOpen() const override { return true; }
    void close() override {}
    // A picture of 160 by 160 pixels at two bytes each is 51200 bytes. Both bytes of a pixel are
    // equal, so its value is 0x0707 = 1799 in either byte order.
    void send(const QByteArray& bytes) override {
        pending_ =
            bytes.startsWith("cam,bsnap") ? QByteArray(2 * 160 * 160, '\x07') : QByteArray("OK\n");
    }
    QByteArray recv(int n) override {
        const QByteArray out = pending_.left(n);
        pending_.remove(0, out.size());
        return out;
    }
    QByteArray sendGet(const QByteArray& bytes, int n) override {
        send(bytes);
        return recv(n);
    }
    void setTimeout(double) override {}
    double timeout() const override { return 1.0; }
    void discardInput() override { pending_.clear(); }

private:
    QByteArray pending_;
};

TEST(ToolsEmu, FlatFocusPictureTurnsFocusOff) {
    ToolsRig rig;
    ASSERT_TRUE(rig.ok());
    rig.wm->setLink(std::make_unique<FlatLink>());
    ProcessStream out(std::cout);
    rig.tools().focusImage(Qt::NoModifier);
    // Focus is switched on by the call and must be off again when it returns, because a picture
    // without any contrast counts as a failed one.
    EXPECT_FALSE(rig.wmv.focus);
    EXPECT_NE(out.text().find("Unable to acquire focus image; turning focus off"),
              std::string::npos)
        << out.text();
    // The window may never have been made or may only be hidden; either is accepted.
    EXPECT_TRUE(rig.tools().focus()->window() == nullptr ||
                !rig.tools().focus()->window()->isVisible());
}

// ---- manual and menus
// -----------------------------------------------------------------------------

TEST(ToolsEmu, ManualOpensBesideTheProgramOrSaysWhereItLooked) {
    ToolsRig rig;
    ASSERT_TRUE(rig.ok());
    QUrl opened;
    // This hook replaces the handover to the desktop, so no viewer or browser starts. Its result
    // says whether some program took the address.
    rig.tools().openUrl = [&opened](const QUrl& u) {
        opened = u;
        return true;
    };
    const QString path = localManualPath();
    rig.tools().open_manual_local();
    // Whether the manual is installed depends on the machine, so the test follows whichever case
    // it finds and checks the matching behaviour.
    if (QFile::exists(path)) {
        EXPECT_EQ(opened, QUrl::fromLocalFile(path));
        EXPECT_TRUE(rig.asked.empty());
    } else {
        ASSERT_EQ(rig.asked.size(), 1u);
        EXPECT_EQ(rig.asked[0], "Manual not found|Local copy of wavemeter manual not found at " +
                                    path.toStdString());
    }
    rig.tools().open_manual_url();
    EXPECT_EQ(opened.scheme().toStdString(), "https");
}

// The manual is there but nothing can show it: the box says that a viewer is
// missing and where the file is, not that the manual is missing.
TEST(ToolsEmu, ManualPresentWithoutAViewerSaysWhichIsMissing) {
    ToolsRig rig;
    ASSERT_TRUE(rig.ok());
    const QString path = localManualPath();
    // Remembers whether this test made the file, so that a manual which was already there is not
    // removed afterwards.
    const bool made = !QFile::exists(path);
    if (made) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write("%PDF-1.4\n");
    }
    rig.tools().openUrl = [](const QUrl&) { return false; }; // no program took it
    rig.tools().open_manual_local();
    // The file is removed before the first check on the result. A failing ASSERT leaves the test
    // at once and would otherwise leave the file behind for later runs.
    if (made) QFile::remove(path);
    ASSERT_EQ(rig.asked.size(), 1u);
    const std::string box = rig.asked[0];
    // rfind with position 0 can match only at the very start, so a result of 0 means that the box
    // begins with this text. What follows the colon is left open.
    EXPECT_EQ(box.rfind("No PDF viewer|The manual is at " + path.toStdString() +
                            ", but it cannot be shown: ",
                        0),
              0u)
        << box;
    EXPECT_EQ(box.find("not found"), std::string::npos) << box;
}

TEST(ToolsEmu, OwnMenuEntriesNoLongerSayNotAvailable) {
    ToolsRig rig;
    ASSERT_TRUE(rig.ok());
    rig.tools().openUrl = [](const QUrl&) { return true; };
    // The texts are compared with QAction::text(), which includes the ampersands that mark the
    // shortcut letters, so they have to be written here exactly as in the menus.
    const QStringList mine{
        "Device network settings", "Device command",     "&LCD screen", "Save spectrum",
        "Save screenshot",         "Acquire full image", "&Settings",   "&Manual (local)",
        "&Manual (online)"};
    int found = 0;
    for (QAction* top : rig.win->menuBar()->actions()) {
        if (!top->menu()) continue;
        for (QAction* a : top->menu()->actions()) {
            if (!mine.contains(a->text())) continue;
            ++found;
            // Triggering runs the real handler of the entry, so the windows it opens stay up while
            // the remaining entries are tried.
            a->trigger();
            QApplication::processEvents();
            for (auto* box : rig.win->findChildren<QMessageBox*>()) {
                EXPECT_FALSE(box->isVisible() && box->text().contains("not available"))
                    << a->text().toStdString();
            }
        }
    }
    // Entries that are not in the list are skipped silently. Without this count of 9, a renamed or
    // removed entry would go untested and the test would still pass.
    EXPECT_EQ(found, mine.size());
    rig.win->focusbutton->click();
    EXPECT_TRUE(rig.wmv.focus);
}

} // namespace
