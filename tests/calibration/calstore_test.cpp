/*
 * Checks what saving a calibration does to the program's record, to the instrument and on disk.
 * SaveCal takes the coefficients from the record and sends them to the emulator, where they are
 * read back with separate commands. With two points it also makes the present temperature,
 * pressure and reference the new baseline; with one it leaves the calibration temperature alone.
 * It returns an empty string, or a message when the report cannot be created.
 */
#include "calibration/calstore.h"

#include <QDir>
#include <QTemporaryDir>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/wmv.h"
#include "device/wavemeter.h"
#include "support/orvemu_process.h"
#include "support/qt_app.h"

namespace {

// Returns the whole file without changing line ends. A file that cannot be opened gives an empty
// string.
std::string readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(CalStore, StoresInTheEmulatorAndWritesTheReport) {
    ensureQtApp();
    OrvemuProcess emu(3);
    ASSERT_TRUE(emu.ok());
    Wmv v;
    v.ip = "127.0.0.1";
    v.port = emu.port();
    v.timeout_multiplier = 0.2;
    Wavemeter wm(v);
    wm.connect(*v.ip, v.port);
    // The two scales differ in their leading coefficients, so a swap between qcal and scal would
    // be seen in the replies below.
    v.qcal = {791.5, -0.0085, -1.25e-7, 2.5e-12};
    v.scal = {791.25, -0.0084, -1.5e-7, 0.0};
    v.press = 1005.0;
    v.t1longav = 24.5;
    v.refcol = 1300.0;
    v.refcorrect = 0.5;
    v.serial = "W42";
    CalPoints p;
    p.calibc = {300.0, 900.0};
    p.calibm = p.calibc;
    p.calibrows = {40.0, 41.0};
    p.calibk = {789.0, 784.0};
    QTemporaryDir dir;
    ASSERT_EQ(SaveCal(wm, v, p, {791.5, -0.0085, -1.25e-7, 2.5e-12}, dir.path().toStdString()), "");
    EXPECT_EQ(v.calibtemp, 24.5);
    EXPECT_EQ(v.calibpress, 1005.0);
    // The correction in force is folded into the reference column, 1300.0 - 0.5 = 1299.5, and then
    // set to 0, so that the reference does not count twice.
    EXPECT_EQ(v.refcol, 1299.5);
    EXPECT_EQ(v.refcorrect, 0.0);
    const std::string q = emu.command("get,qcal");
    const std::string s = emu.command("get,scal");
    EXPECT_NE(q.find("791.5"), std::string::npos) << q;
    EXPECT_NE(q.find("-0.0085"), std::string::npos) << q;
    EXPECT_NE(s.find("791.25"), std::string::npos) << s;
    const QStringList files = QDir(dir.path()).entryList({"wmcal_W42_*.csv"});
    ASSERT_EQ(files.size(), 1);
    // The time in the name is not known to the test, so only its length is compared, with a sample
    // name of the same form.
    EXPECT_EQ(files[0].size(), QString("wmcal_W42_261215_083000.csv").size());
    const std::string text = readAll(dir.filePath(files[0]).toStdString());
    EXPECT_EQ(text.rfind("Column, Row, Known (air), Measured (air) , Measured (nm vac)\n", 0), 0u);
    EXPECT_NE(text.find("\n7.91500000e+02,-8.50000000e-03,-1.25000000e-07,2.50000000e-12,\n"),
              std::string::npos);
    EXPECT_NE(text.find("\nCalib temp,2.4500e+01\n"), std::string::npos);
    // A report that cannot be created: the calibration is stored all the same.
    v.qcal[0] = 791.75;
    // The message comes back although the instrument has already taken 791.75: storing comes
    // before the report, and a failed report does not undo it.
    const auto msg = SaveCal(wm, v, p, {}, "/nonexistent-dir");
    EXPECT_NE(msg.find("Unable to create calibration file"), std::string::npos);
    EXPECT_NE(emu.command("get,qcal").find("791.75"), std::string::npos);
    // One point: row and coefficients only; the calibration temperature stays.
    v.t1longav = 30.0;
    v.qcal[0] = 792.0;
    CalPoints one;
    one.calibc = {500.0};
    one.calibm = one.calibc;
    one.calibrows = {40.0};
    one.calibk = {787.0};
    ASSERT_EQ(SaveCal(wm, v, one, v.qcal.size() == 4 ? Coeffs{792.0, 0, 0, 0} : Coeffs{},
                      dir.path().toStdString()),
              "");
    EXPECT_EQ(v.calibtemp, 24.5);
    EXPECT_NE(emu.command("get,ctemp").find("24.5"), std::string::npos);
    EXPECT_NE(emu.command("get,qcal").find("792"), std::string::npos);
}

} // namespace
