// In-process tests of the emulated instrument: reply forms, stored
// parameters, firmware differences, framing, display and faults.
#include "emu_helpers.h"
#include "framing.h"
#include "instrument.h"
#include "line_roles.h"
#include "textutil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

using orvemu::Instrument;
using orvemu::Reply;

namespace {

// Runs one command that must give a text reply. The kind check is non-fatal, so the bytes come
// back even after a mismatch and the caller's own comparison still runs. The command goes in
// without a line feed; the reply carries one.
std::string text(Instrument& inst, const std::string& cmd) {
    const Reply r = inst.execute(cmd);
    EXPECT_EQ(r.kind, Reply::Kind::Text) << cmd;
    return r.bytes;
}

// One row of the table below: the pattern is a regular expression, so literal dots are escaped.
struct FormCase {
    const char* command;
    const char* pattern; // whole reply, line feed included
};

// All rows run on one instrument in table order, and the order matters. The camera settings come
// before cam,vars, which reads them back, and the factory values of row, peakwidth, kp and units
// are read before later rows change them. A new row that changes state belongs after the rows that
// read that state.
TEST(EmulatorCommands, EveryCommandAnswersInItsForm) {
    Instrument inst(emutest::quietConfig());
    const std::vector<FormCase> cases = {
        {"info", "ORV-WM \\S+-ORV-2 0\\.5\\.6 .* W2001101140601\n"},
        {"ver", "0\\.5\\.6\n"},
        {"get,version", "86\n"},
        {"get,wmversion", "56\n"},
        {"cam,time,13", "OK\n"},
        {"cam,gain,0,0,8", "OK\n"},
        {"cam,fov,1000,0,1,2591", "OK\n"},
        {"cam,vars", "1000 0 1 2591 0 13\n"},
        {"get,serial", "W2001101140601\n"},
        {"get,sID", "1\n"},
        {"get,row", "3E8\n"},
        {"get,avgcnt", "1\n"},
        {"get,maxshutter", "190\n"},
        // The factory cubic fitted to the optics: near the usual scale.
        {"get,qcal", "792\\.29[0-9]+ -0\\.0084[0-9]+ -1\\.[0-9]+e-07 -?[0-9.]+e-1[12]\n"},
        {"get,scal", "792\\.29[0-9]+ -0\\.0084[0-9]+ -1\\.[0-9]+e-07 -?[0-9.]+e-1[12]\n"},
        {"get,ctype", "[0-9A-F]+\n"},
        {"get,ctemp", "21\\.5\n"},
        {"get,cpressure", "1000\\.0\n"},
        {"get,grating", "1800\\.0\n"},
        {"get,tco", "5\\.2e-07\n"},
        {"get,rdrift", "nan\n"},
        {"get,ntco", "-0\\.8\n"},
        {"get,dtco", "-0\\.12\n"},
        {"get,rrow", "578\n"},
        {"get,rcol", "1650\\.0\n"},
        {"get,peakwidth", "nan\n"},
        {"get,kp", "0\\.2\n"},
        {"get,pidoffset", "1\\.25\n"},
        {"units", "vac\n"},
        {"temp,0", "-?[0-9]+\\.[0-9]+\n"},
        {"temp,1", "-?[0-9]+\\.[0-9]+\n"},
        {"temp,2", "-?[0-9]+\\.[0-9]+\n"},
        {"tavg", "-?[0-9]+\\.[0-9]+\n"},
        {"pressure,%f", "[0-9]+\\.[0-9]+\n"},
        {"tboot", "[0-9]+\\.[0-9]+\n"},
        {"ontime", "[0-9]+\n"},
        {"dac,2047", "OK\n"},
        {"dis,lin,0,2,\"W2001101140601\"", "OK\n"},
        {"dis,big,0,3,\"780.2412\"", "OK\n"},
        {"dis,cle,2", "OK\n"},
        {"wav,raw", "7[0-9]{2}\\.[0-9]{6}\n"},
        {"wav,vac", "7[0-9]{2}\\.[0-9]{6}\n"},
        {"wav,col", "[0-9]+\\.[0-9]{4}\n"},
        {"wav,thz", "3[0-9]{2}\\.[0-9]{6}\n"},
        {"set,peakwidth,0.350000", "OK\n"},
        {"set,row,1001", "OK\n"},
        {"pid,out", "-?[0-9]\\.[0-9]{4}\n"},
        {"pid,kp,0.500000", "OK\n"},
        {"run,3", "OK\n"},
        {"run,0", "OK\n"},
        {"units,air", "OK\n"},
        {"eep,calreset", "OK\n"},
        {"nosuchthing", "Unknown command\n"},
    };
    for (const auto& c : cases) {
        const Reply r = inst.execute(c.command);
        EXPECT_EQ(r.kind, Reply::Kind::Text) << c.command;
        // Anchoring makes the pattern cover the whole reply. Unanchored, "86\n" would also accept
        // "186\n".
        const QRegularExpression re(QRegularExpression::anchoredPattern(c.pattern));
        EXPECT_TRUE(re.match(QString::fromStdString(r.bytes)).hasMatch())
            << c.command << " answered \"" << r.bytes << "\"";
    }
}

// A window's last two numbers are one less than its rows and columns, and a pixel takes two bytes.
// So 1000,0,1,2591 means 2 rows of 2592 columns, and one row is 5184 bytes.
TEST(EmulatorCommands, PixelBlocksHaveExactlyTheWindowsCount) {
    Instrument inst(emutest::quietConfig());
    struct Win {
        int r, c, nr, nc;
    };
    // The windows cover the full width, small squares and a single-step size. The one at column
    // 2580 runs to 2599, past column 2591, and must still deliver all its 20 columns, 40 bytes a
    // row.
    for (const Win w : {Win{1000, 0, 1, 2591}, Win{990, 1412, 19, 19}, Win{0, 0, 13, 2591},
                        Win{1400, 2580, 9, 19}, Win{1000, 100, 1, 1}}) {
        // Fatal on refusal, because the sizes expected below would otherwise be compared with the
        // previous window's.
        ASSERT_EQ(text(inst, "cam,fov," + std::to_string(w.r) + "," + std::to_string(w.c) + "," +
                                 std::to_string(w.nr) + "," + std::to_string(w.nc)),
                  "OK\n");
        const auto cols = static_cast<std::size_t>(w.nc + 1);
        // Both commands send a single row, however many rows the window has.
        for (const char* row : {"sfi", "sse"}) {
            const Reply r = inst.execute(row);
            ASSERT_EQ(r.kind, Reply::Kind::Binary);
            EXPECT_EQ(r.bytes.size(), 2 * cols) << row;
        }
        const Reply b = inst.execute("cam,bsnap");
        ASSERT_EQ(b.kind, Reply::Kind::Binary);
        // The block holds every row: 990,1412,19,19 gives 2 * 20 * 20 = 800 bytes.
        EXPECT_EQ(b.bytes.size(), 2 * cols * static_cast<std::size_t>(w.nr + 1));
        for (auto v : emutest::decodePixels(b.bytes))
            ASSERT_LE(v, 4095);
    }
    const Reply d = inst.execute("disp,dump");
    ASSERT_EQ(d.kind, Reply::Kind::Binary);
    // The dump does not depend on the window: 8 pages of 128 bytes, each byte a column of 8
    // pixels.
    EXPECT_EQ(d.bytes.size(), 1024u);
}

// The last two numbers of cam,vars are the shutter width split into a high and a low 16-bit word:
// 65540 = 1 * 65536 + 4 is reported as "1 4".
TEST(EmulatorCommands, FieldOfViewAndShutterWidthAreReportedByVars) {
    Instrument inst(emutest::quietConfig());
    EXPECT_EQ(text(inst, "cam,fov,1400,1640,19,19"), "OK\n");
    EXPECT_EQ(text(inst, "cam,time,65540"), "OK\n");
    EXPECT_EQ(text(inst, "cam,vars"), "1400 1640 19 19 1 4\n");
    // A refused window leaves the previous one.
    EXPECT_EQ(text(inst, "cam,fov,-2,0,1,2591").substr(0, 3), "ERR");
    // One step over the limit: 2592 would mean 2593 columns.
    EXPECT_EQ(text(inst, "cam,fov,1000,0,1,2592").substr(0, 3), "ERR");
    EXPECT_EQ(text(inst, "cam,vars"), "1400 1640 19 19 1 4\n");
}

// Every set goes to one instrument while the other stays untouched as the factory reference.
// Replies need not repeat the text sent: row, rrow and dhcp come back in hexadecimal (1001 as 3E9,
// 55 as 37), reals in short form (781 as 781.0, 0.412000 as 0.412), and cpress is read as
// cpressure.
TEST(EmulatorStore, ParametersRoundTripInTheirReplyForms) {
    Instrument inst(emutest::quietConfig());
    Instrument fresh(emutest::quietConfig());
    // The second string packs the query and its expected reply, parted by a line feed; the loop
    // splits it at the first one and puts the closing line feed back.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"set,row,1001", "get,row\n3E9"},
        {"set,qcal,780.5,-0.0085,-1.1e-07,2.5e-12", "get,qcal\n780.5 -0.0085 -1.1e-07 2.5e-12"},
        {"set,scal,781,-0.008,0,0", "get,scal\n781.0 -0.008 0.0 0.0"},
        {"set,ctemp,20.5", "get,ctemp\n20.5"},
        {"set,cpress,1013.25", "get,cpressure\n1013.25"},
        {"set,ctype,3", "get,ctype\n3"},
        {"set,rrow,1402", "get,rrow\n57A"},
        {"set,rcol,1651.25", "get,rcol\n1651.25"},
        {"set,ntco,0.0", "get,ntco\n0.0"},
        {"set,dtco,-0.35", "get,dtco\n-0.35"},
        {"set,rdrift,0.0", "get,rdrift\n0.0"},
        {"set,peakwidth,0.412000", "get,peakwidth\n0.412"},
        {"set,kp,0.2", "get,kp\n0.2"},
        {"set,setpoint,780.241209", "get,setpoint\n780.241209"},
        {"set,ipaddr,\"192.168.7.20\"", "get,ipaddr\n192.168.7.20"},
        {"set,ipport,\"7803\"", "get,ipport\n7803"},
        {"set,dhcp,55", "get,dhcp\n37"},
    };
    for (const auto& [set, check] : cases) {
        EXPECT_EQ(text(inst, set), "OK\n") << set;
        const auto nl = check.find('\n');
        EXPECT_EQ(text(inst, check.substr(0, nl)), check.substr(nl + 1) + "\n") << set;
    }
    // Taking the network settings drops the network connections.
    EXPECT_TRUE(inst.execute("set,dhcp,0").dropAll);
    // Storing a gateway alone leaves the connections up.
    EXPECT_FALSE(inst.execute("set,ipgw,\"10.0.0.1\"").dropAll);
    EXPECT_EQ(text(inst, "set,row,abc").substr(0, 3), "ERR");
    EXPECT_EQ(text(inst, "get,nosuchkey").substr(0, 3), "ERR");
    // The factory calibration comes back on request.
    EXPECT_EQ(text(inst, "eep,calreset"), "OK\n");
    // Compared with the untouched instrument because the factory cubic is a fit, so its digits are
    // not written out here.
    EXPECT_EQ(text(inst, "get,qcal"), text(fresh, "get,qcal"));
    // Shows that the factory cubic differs from the one set above; if they were equal, the
    // comparison before would pass without any reset.
    EXPECT_NE(text(fresh, "get,qcal"), "780.5 -0.0085 -1.1e-07 2.5e-12\n");
    // The reset reaches beyond the cubic: ctemp had been set to 20.5.
    EXPECT_EQ(text(inst, "get,ctemp"), "21.5\n");
}

// The first instrument lives in an inner scope, so it is destroyed before the second one opens the
// same file.
TEST(EmulatorStore, FileKeepsParametersAcrossInstances) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto cfg = emutest::quietConfig();
    cfg.eepromPath = QDir(dir.path()).filePath("eeprom.txt").toStdString();
    {
        Instrument a(cfg);
        EXPECT_EQ(text(a, "set,qcal,780.5,-0.0085,-1.1e-07,2.5e-12"), "OK\n");
        EXPECT_EQ(text(a, "set,row,994"), "OK\n");
        EXPECT_EQ(text(a, "set,dtco,0.125"), "OK\n");
    }
    Instrument b(cfg);
    EXPECT_EQ(text(b, "get,qcal"), "780.5 -0.0085 -1.1e-07 2.5e-12\n");
    EXPECT_EQ(text(b, "get,row"), "3E2\n");
    EXPECT_EQ(text(b, "get,dtco"), "0.125\n");
    EXPECT_EQ(text(b, "get,ntco"), "-0.8\n"); // the factory value
    // The stored row also sets the camera window's first row at start: 994 here instead of 1000.
    EXPECT_EQ(text(b, "cam,vars"), "994 0 1 2591 0 13\n");
}

// A missing parameter answers with ERR, a missing command with "Unknown command". The oldest
// version here refuses get,version, so a client has to tell it by get,wmversion or ver.
TEST(EmulatorFirmware, OlderVersionsAnswerLess) {
    auto cfg = emutest::quietConfig();
    cfg.firmware = *orvemu::parseFirmware("0.2.5");
    Instrument old(cfg);
    EXPECT_EQ(text(old, "get,version").substr(0, 3), "ERR");
    EXPECT_EQ(text(old, "get,wmversion"), "25\n");
    EXPECT_EQ(text(old, "ver"), "0.2.5\n");

    cfg.firmware = *orvemu::parseFirmware("0.3.7");
    Instrument v37(cfg);
    EXPECT_EQ(text(v37, "get,version"), "55\n");
    EXPECT_EQ(text(v37, "get,ntco").substr(0, 3), "ERR");
    EXPECT_EQ(text(v37, "get,dtco").substr(0, 3), "ERR");
    EXPECT_EQ(text(v37, "tavg"), "Unknown command\n");
    EXPECT_EQ(text(v37, "run,3"), "Unknown command\n");
    EXPECT_EQ(text(v37, "get,rdrift"), "nan\n");

    EXPECT_FALSE(orvemu::parseFirmware("0.5"));
    // The number is 16 times the middle part plus the last part, so 0.4.4 gives 4 * 16 + 4 = 68. A
    // middle part of 16 no longer fits one hexadecimal digit and is refused.
    EXPECT_FALSE(orvemu::parseFirmware("0.16.1"));
    EXPECT_EQ(orvemu::parseFirmware("0.4.4")->number(), 68);
}

// The framer drops the carriage return but keeps an empty line as an empty command. Text without a
// line end collects across pushes until takePending hands it over and clears it.
TEST(EmulatorFraming, LinesEmptyLinesAndUnterminatedCommands) {
    orvemu::LineFramer f;
    EXPECT_EQ(f.push("temp,0\n\ncam,time,13\r\n"),
              (std::vector<std::string>{"temp,0", "", "cam,time,13"}));
    EXPECT_TRUE(f.push("wav,").empty());
    EXPECT_EQ(f.pending(), "wav,");
    EXPECT_TRUE(f.push("raw").empty());
    EXPECT_EQ(f.takePending(), "wav,raw");
    EXPECT_TRUE(f.pending().empty());

    EXPECT_TRUE(orvemu::looksComplete("tboot"));
    EXPECT_TRUE(orvemu::looksComplete("pressure,%f"));
    // A comma inside quotes does not separate arguments, and an unclosed quote means that more
    // text is still to come.
    EXPECT_TRUE(orvemu::looksComplete("dis,lin,0,2,\"a,b\""));
    EXPECT_FALSE(orvemu::looksComplete("dis,lin,0,2,\"a,b"));
    // Only two of the window's four numbers have arrived.
    EXPECT_FALSE(orvemu::looksComplete("cam,fov,1000,0"));
    EXPECT_FALSE(orvemu::looksComplete("get,"));
}

TEST(EmulatorInstrument, EmptyLineAndFlushGiveNoReply) {
    Instrument inst(emutest::quietConfig());
    EXPECT_EQ(inst.execute("").kind, Reply::Kind::None);
    const Reply u = inst.execute("ufl");
    EXPECT_EQ(u.kind, Reply::Kind::None);
    // The flush is passed on as a flag for whoever owns the output, not as reply bytes.
    EXPECT_TRUE(u.flushOutput);
}

TEST(EmulatorDisplay, TextLandsInItsPageAndDumpLayout) {
    Instrument inst(emutest::quietConfig());
    EXPECT_EQ(text(inst, "dis,lin,0,2,\"I\""), "OK\n");
    const auto dump = inst.execute("disp,dump").bytes;
    // 'I' has its full-height stroke in the glyph's third column: byte 2*128+2.
    EXPECT_EQ(static_cast<unsigned char>(dump[2 * 128 + 2]), 0x7F);
    // Counts lit bytes outside page 2; one would mean that text spilled into another line.
    int lit = 0;
    for (int i = 0; i < 1024; ++i)
        if (dump[i] != 0 && i / 128 != 2) ++lit;
    EXPECT_EQ(lit, 0);
    EXPECT_TRUE(inst.display().pixel(2, 16));
    EXPECT_EQ(text(inst, "dis,big,0,3,\"8\""), "OK\n");
    bool upper = false, lower = false;
    for (int x = 0; x < 12; ++x)
        for (int y = 0; y < 8; ++y) {
            upper = upper || inst.display().pixel(x, 24 + y);
            lower = lower || inst.display().pixel(x, 32 + y);
        }
    EXPECT_TRUE(upper);
    EXPECT_TRUE(lower) << "the large font reaches into the next text line";
    EXPECT_EQ(text(inst, "dis,cle,2"), "OK\n");
    EXPECT_FALSE(inst.display().pixel(2, 16));
}

// Each fault is armed by a command and checked both while it acts and after it ends. Stall counts
// commands, short and garble hit one reply, and sensorfail lasts until it is switched off.
TEST(EmulatorFaults, StallShortAndGarble) {
    Instrument inst(emutest::quietConfig());
    EXPECT_EQ(text(inst, "emu,stall,2"), "OK\n");
    EXPECT_EQ(inst.execute("ver").kind, Reply::Kind::None);
    EXPECT_EQ(inst.execute("cam,time,20").kind, Reply::Kind::None);
    EXPECT_EQ(text(inst, "ver"), "0.5.6\n");
    EXPECT_EQ(text(inst, "cam,vars"), "1000 0 1 2591 0 20\n") << "a stalled command still acts";

    EXPECT_EQ(text(inst, "emu,short"), "OK\n");
    EXPECT_EQ(text(inst, "ver"), "0.5.6\n") << "text replies are not shortened";
    // Half of the 5184 bytes of a full row. The text reply in between did not use the fault up,
    // and the next row is whole again.
    EXPECT_EQ(inst.execute("sfi").bytes.size(), 2592u);
    EXPECT_EQ(inst.execute("sfi").bytes.size(), 5184u);

    EXPECT_EQ(text(inst, "emu,garble"), "OK\n");
    const Reply g = inst.execute("get,serial");
    // Garbling changes the content but keeps the length, so a check of the size alone would not
    // notice it.
    EXPECT_EQ(g.bytes.size(), std::string("W2001101140601\n").size());
    EXPECT_NE(g.bytes, "W2001101140601\n");
    EXPECT_EQ(text(inst, "get,serial"), "W2001101140601\n");

    EXPECT_EQ(text(inst, "emu,sensorfail,1"), "OK\n");
    EXPECT_EQ(text(inst, "temp,1"), "-300.000\n");
    EXPECT_EQ(text(inst, "emu,sensorfail,0"), "OK\n");
    EXPECT_NE(text(inst, "temp,1"), "-300.000\n");

    const Reply drop = inst.execute("emu,drop");
    EXPECT_TRUE(drop.dropAll);
    EXPECT_EQ(text(inst, "emu,nosuch,1").substr(0, 3), "ERR");
}

// Both instruments get the same commands in the same order, so the noise drawn for each reply must
// match byte for byte.
TEST(EmulatorInstrument, SameSeedSameReplies) {
    Instrument a(emutest::quietConfig()), b(emutest::quietConfig());
    for (const char* c : {"sfi", "temp,1", "wav,raw", "cam,bsnap", "pressure,%f"})
        EXPECT_EQ(a.execute(c).bytes, b.execute(c).bytes) << c;
}

// The comparison is exact, with no tolerance: the text must carry enough digits to restore the
// same double. Whole numbers keep their ".0".
TEST(EmulatorTextutil, RealsReadBackExactly) {
    for (double v : {792.294203, -0.00844491786, -1.2002195e-07, 0.0, 1650.0, 5.2e-07, 1e20})
        EXPECT_EQ(*orvemu::parseReal(orvemu::formatReal(v)), v);
    EXPECT_EQ(orvemu::formatReal(20.0), "20.0");
    EXPECT_EQ(orvemu::formatHex(1000), "3E8");
}

} // namespace

// The PKS answers in its own units and in the wavemeter program's unit words.
TEST(EmulatorPks, WavelengthInEveryUnitWord) {
    const double vac = 780.0;
    const double thz = 299792458.0 / 780e-9 * 1e-12; // 384.35 THz
    const double wav = 1e7 / 780.0;                  // 12820.5 cm-1
    struct Case {
        const char* unit;
        double value;
        double tol;
    };
    // The tolerances follow the size of the value, except for air: 0.003 nm at 780 nm admits an
    // index about 0.000004 to either side of 1.000271.
    const Case cases[] = {
        {"nm", vac, 1e-12},
        {"vac", vac, 1e-12},
        {"THz", thz, 1e-9},
        {"thz", thz, 1e-9},
        {"cm-1", wav, 1e-8},
        {"wav", wav, 1e-8},
        {"pm", vac * 1e3, 1e-9},
        {"air", vac / 1.000271, 0.003}, // standard air: refractive index about 1.00027
    };
    for (const Case& c : cases) {
        const auto v = orvemu::pksWavelength(vac, c.unit);
        ASSERT_TRUE(v) << c.unit;
        EXPECT_NEAR(*v, c.value, c.tol) << c.unit;
    }
    // Words that name no unit of wavelength give an empty result, not a number.
    EXPECT_FALSE(orvemu::pksWavelength(vac, "num"));
    EXPECT_FALSE(orvemu::pksWavelength(vac, "col"));
}
