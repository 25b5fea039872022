// Firmware version and stored parameters, on a scripted link.
#include "device/errors.h"
#include "device/wavemeter.h"
#include "lock/pid.h"
#include "support/scripted_rig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Built anew on every call, so a test can overwrite one reply without touching another test's
// table. The notations differ: get,sID, get,row, get,maxshutter and get,rrow are read as
// hexadecimal, while cam,vars and the real numbers are decimal.
std::map<std::string, std::string> storeTable() {
    return {{"get,serial", "W2001101140601\n"},
            {"get,sID", "1A\n"},
            {"cam,vars", "1000 0 1 2591 0 13\n"},
            {"get,row", "3E8\n"},
            {"get,avgcnt", "5\n"},
            {"get,maxshutter", "190\n"},
            {"get,qcal", "792.294203 -0.00844491786 -1.2002195e-07 0\n"},
            {"get,scal", "792.3 -0.0084 -1.2e-07 0\n"},
            {"get,ctype", "2\n"},
            {"get,ctemp", "21.5\n"},
            {"get,cpressure", "1000.0\n"},
            {"get,grating", "1800.0\n"},
            {"get,tco", "5.2e-07\n"},
            {"get,rdrift", "0.25\n"},
            {"get,ntco", "0.1\n"},
            {"get,dtco", "nan\n"},
            {"get,rrow", "578\n"},
            {"get,rcol", "1650.0\n"},
            {"units", "vac\r\n"},
            {"get,peakwidth", "nan\n"}};
}

using Rig = ScriptedRig;

} // namespace

TEST(DriverParams, LoadInOrderRevision2Firmware86) {
    Rig r(storeTable());
    r.wmv.wmversion = 86;
    // Preset to a value the table cannot give, so the final check for 0.0 proves that the "nan"
    // reply overwrote it.
    r.wmv.orvwidth = 3.0;
    r.wm.geteeprom(false);
    // The full list is compared, so adding, dropping or moving a command in geteeprom fails here.
    // The single write, set,dtco,0.0, directly follows get,dtco because that reply is "nan": the
    // driver replaces the never stored term with zero on the device as well.
    const std::vector<std::string> want = {
        "get,serial", "get,sID",    "cam,vars",     "get,row",   "get,avgcnt",    "get,maxshutter",
        "get,qcal",   "get,scal",   "get,ctype",    "get,ctemp", "get,cpressure", "get,grating",
        "get,tco",    "get,rdrift", "get,ntco",     "get,dtco",  "set,dtco,0.0",  "get,rrow",
        "get,rcol",   "units",      "get,peakwidth"};
    EXPECT_EQ(r.link->sentText(), want);
    EXPECT_EQ(r.wmv.serial, "W2001101140601");
    // The revision comes from the first digit of the serial number, here the 2 after the W. A
    // serial whose first digit is 0 is read differently, see the value 3 expected for
    // W0301101140601 below.
    EXPECT_EQ(r.wmv.wmrev, 2);
    // The reply "1A" is hexadecimal: 1 * 16 + 10 = 26.
    EXPECT_EQ(r.wmv.sID, 26);
    EXPECT_EQ(r.wmv.sw, 13);
    EXPECT_EQ(r.wmv.ncols_default, 2591);
    // The fourth field of cam,vars holds the number of columns minus one, so 2591 gives arrays of
    // 2592 entries.
    EXPECT_EQ(r.wmv.x.size(), 2592u);
    EXPECT_EQ(r.wmv.y, r.wmv.x);
    // "3E8" is hexadecimal for 1000, and it sets row, rowstart and row2d together.
    EXPECT_EQ(r.wmv.row, 1000);
    EXPECT_EQ(r.wmv.rowstart, 1000);
    EXPECT_EQ(r.wmv.row2d, 1000.0);
    EXPECT_EQ(r.wmv.avgcount, 5);
    // The reply "190" is hexadecimal too: 1 * 256 + 9 * 16 = 400 ms. Read as decimal it would
    // limit the exposure to less than half of that.
    EXPECT_EQ(r.wmv.maxshutter, 400.0);
    ASSERT_EQ(r.wmv.qcal.size(), 4u);
    EXPECT_DOUBLE_EQ(r.wmv.qcal[2], -1.2002195e-07);
    EXPECT_DOUBLE_EQ(r.wmv.scal[0], 792.3);
    EXPECT_EQ(r.wmv.calibtype, 2);
    EXPECT_DOUBLE_EQ(r.wmv.calibtemp, 21.5);
    EXPECT_DOUBLE_EQ(r.wmv.rdrift, 0.25);
    EXPECT_DOUBLE_EQ(r.wmv.dcol_dT_nodrift, 0.1);
    EXPECT_DOUBLE_EQ(r.wmv.dcol_dT_withdrift, 0.0);
    // Hexadecimal "578" is 5 * 256 + 7 * 16 + 8 = 1400, whereas refcol from get,rcol is a decimal
    // real.
    EXPECT_EQ(r.wmv.refrow, 1400);
    EXPECT_DOUBLE_EQ(r.wmv.refcol, 1650.0);
    EXPECT_EQ(r.wmv.dev_unitstr, "vac");
    EXPECT_EQ(r.wmv.orvwidth, 0.0); // "nan" becomes 0
}

TEST(DriverParams, Firmware55Revision1CommandLineLimit) {
    auto table = storeTable();
    table["get,serial"] = "W1001101140601\n";
    // A "nan" drift is written back as zero, which is why set,rdrift,0.0 follows get,rdrift in the
    // expected list.
    table["get,rdrift"] = "nan\n";
    table["get,peakwidth"] = "0.8\n";
    Rig r(table);
    r.wmv.wmversion = 55;
    // The limit is given in both fields; get,maxshutter is absent from the expected commands and
    // the 100 ms must survive the load.
    r.wmv.maxshutter_from_cmd_line = 100.0;
    r.wmv.maxshutter = 100.0;
    // With this firmware and revision get,ntco is not sent, so the 7.0 shows that the load itself
    // clears the term instead of leaving an old value in place.
    r.wmv.dcol_dT_nodrift = 7.0;
    r.wm.geteeprom(false);
    const std::vector<std::string> want = {
        "get,serial", "get,sID",        "cam,vars",  "get,row",       "get,avgcnt",  "get,qcal",
        "get,scal",   "get,ctype",      "get,ctemp", "get,cpressure", "get,grating", "get,tco",
        "get,rdrift", "set,rdrift,0.0", "units",     "get,peakwidth"};
    EXPECT_EQ(r.link->sentText(), want);
    EXPECT_EQ(r.wmv.wmrev, 1);
    EXPECT_EQ(r.wmv.maxshutter, 100.0);
    EXPECT_EQ(r.wmv.dcol_dT_nodrift, 0.0);
    EXPECT_DOUBLE_EQ(r.wmv.orvwidth, 0.8);
}

TEST(DriverParams, SerialFailureKeepsDefaultAndRevisionFromThirdDigit) {
    auto table = storeTable();
    table["get,serial"] = "";
    Rig r(table);
    // The first digit is 0, so the revision has to come from the next one, 3. The serial set here
    // also has to survive the failed query.
    r.wmv.serial = "W0301101140601";
    testing::internal::CaptureStdout();
    // A missing serial number is only reported on standard output and the load goes on; the other
    // queries tried in BadReplyAbortsTheLoad throw instead.
    r.wm.geteeprom(false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Unable to obtain device ID"), std::string::npos);
    EXPECT_EQ(r.wmv.serial, "W0301101140601");
    EXPECT_EQ(r.wmv.wmrev, 3);
}

TEST(DriverParams, BadReplyAbortsTheLoad) {
    // The keys cover different kinds of reply: a real, a list of integers, a hexadecimal integer
    // and a list of reals. Each gets a fresh rig, since an aborted load may leave the state partly
    // filled.
    for (const char* key : {"get,ctemp", "cam,vars", "get,row", "get,qcal"}) {
        auto table = storeTable();
        table[key] = "Unknown command\n";
        Rig r(table);
        EXPECT_THROW(r.wm.geteeprom(false), DeviceParamError) << key;
    }
    auto table = storeTable();
    table["get,grating"] = ""; // no reply at all
    Rig r(table);
    EXPECT_THROW(r.wm.geteeprom(false), DeviceParamError);
}

TEST(DriverParams, PeakwidthFailureIsIgnored) {
    auto table = storeTable();
    table["get,peakwidth"] = "";
    Rig r(table);
    // Without a reply the earlier width stays, unlike a "nan" reply, which sets it to 0. The peak
    // width is the last query, so nothing after it is lost.
    r.wmv.orvwidth = 1.5;
    r.wm.geteeprom(false);
    EXPECT_EQ(r.wmv.orvwidth, 1.5);
}

TEST(DriverParams, FirmwareVersionFallsBackToHex) {
    Rig dec(Rig::Table{{"get,version", "86\n"}});
    // get,version answers in decimal. Read as hexadecimal, "86" would become 134 and select the
    // wrong command set.
    EXPECT_EQ(dec.wm.getwmv(), 86);
    Rig hex(Rig::Table{{"get,version", "Unknown command\n"}, {"get,wmversion", "37\n"}});
    // get,wmversion answers in hexadecimal: 3 * 16 + 7 = 55. It is asked only after get,version
    // gave no number, as the next check of the sent commands shows.
    EXPECT_EQ(hex.wm.getwmv(), 55);
    EXPECT_EQ(hex.link->sentText(), (std::vector<std::string>{"get,version", "get,wmversion"}));
    Rig none(Rig::Table{{"get,version", "?\n"}, {"get,wmversion", "?\n"}});
    try {
        none.wm.getwmv();
        // Reached only if getwmv returns normally; without it a missing exception would pass
        // unnoticed.
        FAIL() << "no exception";
    } catch (const DeviceParamError& e) {
        EXPECT_STREQ(e.what(), "Unable to determine firmware version");
    }
    Rig ver(Rig::Table{{"ver", "0.5.6\r\n"}});
    EXPECT_EQ(ver.wm.getverstring(), "0.5.6");
}

TEST(DriverParams, SetGetEchoesTheStoredValue) {
    Rig r(Rig::Table{{"get,ctemp", "20.5\n"}});
    testing::internal::CaptureStdout();
    // The part before the comma names the key to read back, so "ctemp,20.5" leads to
    // set,ctemp,20.5 and then get,ctemp. The printed value is the device's reply, not the
    // argument.
    r.wm.set_get("ctemp,20.5", true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "ctemp,20.5 \t\t 20.5\n");
    EXPECT_EQ(r.link->sentText(), (std::vector<std::string>{"set,ctemp,20.5", "get,ctemp"}));
    EXPECT_EQ(r.wm.get("ctemp"), "20.5");
}

TEST(DriverParams, CalibrationStoreIncompleteAndComplete) {
    Rig r(Rig::Table{});
    r.wmv.row = 1002;
    r.wmv.qcal = {792.294203, -0.00844491786, -1.2002195e-07, 0.0};
    // One coefficient short of the four needed. The row and qcal are sent before scal is checked,
    // so these two commands are already out when the message appears, and nothing follows them.
    r.wmv.scal = {792.3, -0.0084, 0.0};
    testing::internal::CaptureStdout();
    r.wm.eeprom_cal(false, false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Code error.  Insufficient calibration coefficients.  Contact Vekonis."),
              std::string::npos);
    EXPECT_EQ(r.link->sentText(),
              (std::vector<std::string>{"set,row,1002",
                                        "set,qcal,792.294203,-0.00844491786,-1.2002195e-07,0.0"}));
    // Cleared so that the second call is compared on its own.
    r.link->sent.clear();
    r.wmv.scal = r.wmv.qcal;
    r.wmv.calibtemp = 21.25;
    r.wmv.calibpress = 1001.5;
    r.wmv.calibtype = 3;
    r.wmv.wmrev = 2;
    r.wmv.FitRef = true;
    r.wmv.refcol = 1650.5;
    r.wmv.refrow = 1400;
    r.wm.eeprom_cal(true, false);
    // Numbers go out with enough digits to keep the coefficients, and whole reals keep their ".0".
    // The rows are written in decimal, 1400 here, although get,rrow is read back as hexadecimal.
    const std::vector<std::string> want = {"set,row,1002",
                                           "set,qcal,792.294203,-0.00844491786,-1.2002195e-07,0.0",
                                           "set,scal,792.294203,-0.00844491786,-1.2002195e-07,0.0",
                                           "set,ctemp,21.25",
                                           "set,cpress,1001.5",
                                           "set,ctype,3",
                                           "set,rcol,1650.5",
                                           "set,rrow,1400"};
    EXPECT_EQ(r.link->sentText(), want);
}

TEST(DriverParams, NetworkSettingsQuotedAndChecked) {
    Rig r(Rig::Table{});
    // The addresses and the port are sent in quotes, the last argument without them.
    r.wm.neteeprom("192.168.1.50", "255.255.255.0", "192.168.1.1", 7802, 55);
    const std::vector<std::string> want = {
        "set,ipaddr,\"192.168.1.50\"", "set,ipmask,\"255.255.255.0\"", "set,ipgw,\"192.168.1.1\"",
        "set,ipport,\"7802\"", "set,dhcp,55"};
    EXPECT_EQ(r.link->sentText(), want);
    r.link->sent.clear();
    // A quote inside an address would end the quoted text early. The argument check comes before
    // the first send, so a refused call leaves no settings half written.
    EXPECT_THROW(r.wm.neteeprom("1.2.3.4\",x", "255.0.0.0", "1.1.1.1", 7802, 0),
                 std::invalid_argument);
    EXPECT_TRUE(r.link->sent.empty());
}

TEST(DriverParams, PidParametersInOrder) {
    Rig r(Rig::Table{{"get,kp", "0.5\n"},
                     {"get,ki", "0.1\n"},
                     {"get,kd", "0.0\n"},
                     {"get,outmin", "-1.0\n"},
                     {"get,outmax", "2.0\n"},
                     {"get,setpoint", "780.24\n"},
                     {"get,pidgain", "50.0\n"},
                     {"get,pidoffset", "1.0\n"}});
    PID pid;
    r.wm.getpideeprom(pid);
    EXPECT_DOUBLE_EQ(pid.kp, 0.5);
    EXPECT_DOUBLE_EQ(pid.ki, 0.1);
    EXPECT_DOUBLE_EQ(pid.vmin, -1.0);
    EXPECT_DOUBLE_EQ(pid.vmax, 2.0);
    EXPECT_DOUBLE_EQ(pid.setpoint, 780.24);
    EXPECT_DOUBLE_EQ(pid.gain, 50.0);
    EXPECT_DOUBLE_EQ(pid.vzero, 1.0);
    r.link->sent.clear();
    // A default PID is stored, so this pins the default values together with the order and number
    // format of the commands.
    r.wm.setpideeprom(PID());
    const std::vector<std::string> want = {
        "set,kp,0.2",     "set,ki,0.0",       "set,kd,0.0",        "set,outmin,0.0",
        "set,outmax,2.5", "set,setpoint,0.0", "set,pidgain,100.0", "set,pidoffset,1.25"};
    EXPECT_EQ(r.link->sentText(), want);
}

TEST(DriverParams, PidLoadFailsOnNonRealOrNeverStored) {
    // kp is readable and ki is not, so the load fails after one good value. The check that kp
    // keeps its default 0.2 requires getpideeprom to gather the values before it assigns them.
    Rig bad(Rig::Table{{"get,kp", "0.5\n"}, {"get,ki", "x\n"}});
    PID pid;
    EXPECT_THROW(bad.wm.getpideeprom(pid), DeviceParamError);
    EXPECT_DOUBLE_EQ(pid.kp, 0.2); // nothing half-loaded
    Rig nan(Rig::Table{{"get,kp", "nan\n"},
                       {"get,ki", "0\n"},
                       {"get,kd", "0\n"},
                       {"get,outmin", "0\n"},
                       {"get,outmax", "2.5\n"},
                       {"get,setpoint", "0\n"},
                       {"get,pidgain", "100\n"},
                       {"get,pidoffset", "1.25\n"}});
    // "nan" is a valid number for the parser but means never stored; for the PID terms it is an
    // error, not a zero as it is for the drift terms.
    EXPECT_THROW(nan.wm.getpideeprom(pid), DeviceParamError);
}

// Stored values the readings depend on that are "nan" or not usable, and sizes
// that do not fit the sensor, abort the load with an error naming the key.
TEST(DriverParams, UnusableStoredValuesAbortTheLoadNamingTheKey) {
    // Each case replaces one reply of an otherwise good table, and the third field is the text the
    // error message must contain.
    const struct {
        const char* command;
        const char* reply;
        const char* named;
    } cases[] = {
        {"get,qcal", "nan nan nan nan\n", "qcal"},
        {"get,qcal", "792.3 -0.0084\n", "qcal"},
        {"get,qcal", "792.3 -0.0084 0 0 1\n", "qcal"},
        {"get,qcal", "792.3 -0.0084 inf 0\n", "qcal"},
        {"get,ctemp", "nan\n", "ctemp"},
        {"get,cpressure", "nan\n", "cpressure"},
        {"get,grating", "nan\n", "grating"},
        {"get,grating", "0\n", "grating"},
        {"get,tco", "nan\n", "tco"},
        {"get,rcol", "nan\n", "rcol"},
        {"get,ntco", "inf\n", "ntco"},
        {"cam,vars", "1000 0 -5 2591 0 13\n", "cam,vars"},
        {"cam,vars", "1000 0 1 2147483647 0 13\n", "cam,vars"},
        {"cam,vars", "1000 0 1 -2 0 13\n", "cam,vars"},
        {"get,row", "FFFF\n", "row"},
        {"get,avgcnt", "0\n", "avgcnt"},
        {"get,maxshutter", "0\n", "maxshutter"},
        {"get,rrow", "-1\n", "rrow"},
    };
    for (const auto& c : cases) {
        auto table = storeTable();
        table[c.command] = c.reply;
        Rig r(table);
        // Needed so that get,maxshutter, get,ntco, get,rrow and get,rcol are asked at all; the
        // firmware 55 load above does not send them.
        r.wmv.wmversion = 86;
        try {
            r.wm.geteeprom(false);
            // ADD_FAILURE records the case and lets the loop go on, so one run shows every reply
            // that was wrongly accepted.
            ADD_FAILURE() << c.command << " " << c.reply << " was accepted";
        } catch (const DeviceParamError& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos)
                << c.command << " " << c.reply << ": " << e.what();
        }
    }
}

TEST(DriverParams, NeverStoredDriftTermsStillMeanZero) {
    auto table = storeTable();
    // get,dtco is already "nan" in the table, so both terms are unset here. Only "nan" means zero;
    // "inf" for the same key is refused in the test above.
    table["get,ntco"] = "nan\n";
    Rig r(table);
    r.wmv.wmversion = 86;
    r.wm.geteeprom(false);
    EXPECT_EQ(r.wmv.dcol_dT_nodrift, 0.0);
    EXPECT_EQ(r.wmv.dcol_dT_withdrift, 0.0);
}
