// The device library's pure parts: addresses, reply parsers, versions, unit
// conversion, command files, failure texts.
#include "vekui/vekdevice.h"
#include "vekui/vekdiscover.h"
#include "vekui/vekparse.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

using vekparse::normaliseAddress;

// USB addresses come down to the bare port name, and network addresses to host and port with 7802
// as the default.
TEST(VekAddress, Normalisation) {
    struct Case {
        std::string addr;
        std::optional<int> port;
        std::string connection;
        bool usb;
    };
    // In the first row only the leading word counts. In the second a bare "USB" takes its number
    // from the port argument, so 4 gives "COM4".
    const Case cases[] = {
        {"COM3 USB Serial", std::nullopt, "COM3", true},
        {"USB", 4, "COM4", true},
        {"COM7", std::nullopt, "COM7", true},
        {"com3", std::nullopt, "com3:7802", false}, // lower case: a host name
        {"10.0.0.5", std::nullopt, "10.0.0.5:7802", false},
        {"10.0.0.5", 900, "10.0.0.5:900", false},
        {"10.0.0.5:800", 900, "10.0.0.5:800", false}, // a named port wins
        {"/dev/ttyACM0", std::nullopt, "/dev/ttyACM0", true},
    };
    for (const auto& c : cases) {
        const auto a = normaliseAddress(c.addr, c.port);
        EXPECT_EQ(a.connection, c.connection) << c.addr;
        EXPECT_EQ(a.is_usb, c.usb) << c.addr;
    }
    // The port written in the address is split off into its own field, and host is left without
    // it.
    const auto tcp = normaliseAddress("10.0.0.5:800");
    EXPECT_EQ(tcp.host, "10.0.0.5");
    EXPECT_EQ(tcp.port, 800);
}

TEST(VekAddress, EmptyAddressIsRefused) {
    try {
        normaliseAddress("");
        FAIL() << "no failure";
    } catch (const PreconditionError& e) {
        EXPECT_STREQ(e.what(), "No address specified");
    }
}

TEST(VekDict, Cases) {
    using D = vekparse::Dict;
    // A leading "OK" is an acknowledgement and does not become part of the first key.
    EXPECT_EQ(vekparse::parseDict("OK a: 1, b: 2"), (D{{"a", "1"}, {"b", "2"}}));
    // A line break separates pairs just as a comma does.
    EXPECT_EQ(vekparse::parseDict("x: 1\ny: 2"), (D{{"x", "1"}, {"y", "2"}}));
    EXPECT_EQ(vekparse::parseDict("ip: 10.0.0.5, mask: 255.255.255.0, gw:"),
              (D{{"ip", "10.0.0.5"}, {"mask", "255.255.255.0"}, {"gw", ""}}));
    // A value holding a colon of its own: a piece without a separator is a key
    // of its own, and the key before it gets an empty value.
    EXPECT_EQ(vekparse::parseDict("t: 12:30, u: 5"), (D{{"t", ""}, {"12", "30"}, {"u", "5"}}));
    // With the acknowledgement removed nothing is left, which is an error and not an empty
    // dictionary. The second argument is passed only so that the failure can name its query.
    try {
        vekparse::parseDict("OK", "net");
        FAIL() << "no failure";
    } catch (const DeviceError& e) {
        EXPECT_STREQ(e.what(), "Not a dictionary");
        EXPECT_EQ(e.query(), "net");
    }
}

TEST(VekVersions, Replies) {
    using M = std::map<std::string, std::string>;
    // A version number alone, without any name, is filed under "UC".
    EXPECT_EQ(vekparse::parseVersions("1.0.4"), (M{{"UC", "1.0.4"}}));
    // Words around the number are dropped: "v 2.0" gives "2.0", and "fw 1.3 built" below gives
    // "1.3".
    EXPECT_EQ(vekparse::parseVersions("OK, UC: 1.2.3, FPGA: v 2.0"),
              (M{{"UC", "1.2.3"}, {"FPGA", "2.0"}}));
    EXPECT_EQ(vekparse::parseVersions("UC: fw 1.3 built\nBL: 0.9"),
              (M{{"UC", "1.3"}, {"BL", "0.9"}}));
    // Several colons: the name is the text before the first, the value the rest.
    EXPECT_EQ(vekparse::parseVersions("UC: 1.2, DATE:2024:05"),
              (M{{"UC", "1.2"}, {"DATE", "2024:05"}}));
    // An error text holds no version at all. The parser names "ver" as the query by itself, as the
    // caller passes only the reply.
    try {
        vekparse::parseVersions("Command not defined");
        FAIL() << "no failure";
    } catch (const DeviceError& e) {
        EXPECT_STREQ(e.what(), "Incompatible firmware");
        EXPECT_EQ(e.query(), "ver");
    }
}

// The required version is a minimum, and the fields are compared as numbers: 1.10.0 satisfies
// 1.2.3 because 10 is more than 2, although as text "10" sorts before "2". A trailing field
// missing on either side counts as equal to 0.
TEST(VekVersions, CheckVersionTable) {
    struct Case {
        const char* required;
        const char* tested;
        bool ok;
    };
    const Case cases[] = {
        {"1.2.3", "1.10.0", true}, {"2.0", "1.9.9", false},   {"1.2", "1.2.0", true},
        {"1.2.0", "1.2", true},    {"0.2.6", "0.2.5", false}, {"0.2.6", "0.2.6", true},
        {"1.0", "0.99", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_version(c.required, c.tested), c.ok) << c.required << " vs " << c.tested;
}

TEST(VekConvert, Table) {
    struct Case {
        const char* val;
        const char* out;
        double expect;
    };
    // Only the number and unit before a comma count, so ", stable" is ignored. A lone "m" is the
    // metre and not a prefix without a unit: 0.3 m gives 300 mm.
    const Case cases[] = {
        {"250 mV", "V", 0.25},
        {"0.5 kHz, stable", "Hz", 500.0},
        {"0.3 m", "mm", 300.0},
        {"780.25 nm", "nm", 780.25},
        {"384.2 THz", "GHz", 384200.0},
        {"5", "", 5.0},
        {"5 V", "", 5.0}, // no output unit: the number as read
    };
    // The tolerance is relative, because the expected values run from 0.25 to 384200.
    for (const auto& c : cases)
        EXPECT_NEAR(convert_measurement(c.val, c.out), c.expect, 1e-9 * std::abs(c.expect))
            << c.val << " -> " << c.out;
    // Neither can be converted: "cm" is not accepted as a target for metres, and a plain "5" has
    // no unit to start from. Both must throw rather than return the number unscaled.
    for (const auto& [val, out] : {std::pair{"2 m", "cm"}, std::pair{"5", "mV"}}) {
        try {
            convert_measurement(val, out);
            ADD_FAILURE() << val << " -> " << out << " converted";
        } catch (const PreconditionError& e) {
            EXPECT_STREQ(e.what(), "Units mismatch") << val;
        }
    }
    // The third argument supplies the unit for a number without one: 5 is taken as 5 V and gives
    // 5000 mV.
    EXPECT_NEAR(convert_measurement("5", "mV", "V"), 5000.0, 1e-9);
}

TEST(VekInfo, FieldsAndRecord) {
    // Only the first three spaces split the line. The fourth field keeps the rest as it stands,
    // including the double space inside the name.
    const auto f = vekparse::splitInfo("ORV-WM 7802-ORV-2 0.5.6 Lab  wavemeter W2001");
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[3], "Lab  wavemeter W2001");
    const auto r = vekparse::parseInfo(f);
    EXPECT_EQ(r.type, "ORV-WM");
    EXPECT_EQ(r.code, "7802");
    EXPECT_EQ(r.model, "ORV");
    EXPECT_EQ(r.rev, 2);
    EXPECT_EQ(r.ver, "0.5.6");
    // The fourth field is divided at its last space: the final word is the serial number and all
    // before it is the name.
    EXPECT_EQ(r.name, "Lab  wavemeter");
    EXPECT_EQ(r.serial, "W2001");
    EXPECT_FALSE(r.iap);

    // Three words: an empty fourth field, so name and serial number are empty.
    const auto three = vekparse::splitInfo("PKS 11-P-3 1.0IAP");
    // The size is asserted first because parseInfo() and the index below rely on four fields being
    // present even in a short reply.
    ASSERT_EQ(three.size(), 4u);
    EXPECT_EQ(three[3], "");
    const auto r3 = vekparse::parseInfo(three);
    EXPECT_EQ(r3.name, "");
    EXPECT_EQ(r3.serial, "");
    // The "IAP" directly after the version number sets this flag; the first reply has none and
    // leaves it false.
    EXPECT_TRUE(r3.iap);
    EXPECT_EQ(r3.rev, 3);

    // Hardware code without "-", or fewer fields: empty code parts, revision 0.
    const auto odd = vekparse::parseInfo(vekparse::splitInfo("DEV"));
    EXPECT_EQ(odd.type, "DEV");
    EXPECT_EQ(odd.model, "");
    EXPECT_EQ(odd.rev, 0);
    // With two code parts only the first is used, so the model stays empty instead of becoming
    // "B".
    const auto rest = vekparse::parseInfo(vekparse::splitInfo("DEV 12-B 2.0 x"));
    EXPECT_EQ(rest.code, "12");
    EXPECT_EQ(rest.model, "");
    EXPECT_EQ(rest.rev, 0); // "B" ends in no digit
}

TEST(VekErrors, UsbErrorTexts) {
    EXPECT_STREQ(USBError("timed out").what(), "timed out");
    // The second argument is searched for known causes too. Here it decides the message, and the
    // "x" is dropped.
    EXPECT_STREQ(USBError("x", "SerialException('something went wrong')").what(),
                 "Error configuring USB port; unplug USB then try again");
    // A PermissionError inside a longer text is reported as an unplugged device, not in the
    // system's wording.
    EXPECT_STREQ(USBError("ClearCommError failed (PermissionError(13))", "").what(),
                 "Device disconnected");
    // The text is cut before the exception's name, which leaves the part that tells the user which
    // port failed.
    EXPECT_STREQ(USBError("could not open port COM9: FileNotFoundError", "").what(),
                 "could not open port COM9");
    // All are of the family callers catch together.
    const VekError& e = USBError("timed out");
    EXPECT_EQ(e.debugForm(), "USBError(\"timed out\")");
}

TEST(VekErrors, DeviceErrorDebugForm) {
    // Message and query are both trimmed, and without a query the "tried" part is left out, as in
    // the last check.
    EXPECT_EQ(DeviceError("  bad unit \r\n", " units,x ").debugForm(),
              "DeviceError(\"bad unit\", tried \"units,x\")");
    EXPECT_STREQ(DeviceError("  bad unit ").what(), "bad unit");
    EXPECT_EQ(DeviceError("gone").debugForm(), "DeviceError(\"gone\")");
}

TEST(VekScript, LoadScript) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("cmds.txt").toStdString();
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before load_script() opens it. The last line has no line break on purpose and must still be
    // read.
    std::ofstream(path) << "# set-up\n  info  \n\nset,row,5 # row\n   # only a comment\nrun,1";
    const auto s = load_script(path);
    // The numbers are those of the lines in the file, counted from 1. Blank and comment lines give
    // no entry but are counted, so the commands are numbered 2, 4 and 6.
    const std::vector<std::pair<int, std::string>> expect{
        {2, "info"}, {4, "set,row,5"}, {6, "run,1"}};
    EXPECT_EQ(s, expect);
    // A file that cannot be opened throws, so it cannot be mistaken for an empty script.
    EXPECT_THROW(load_script(dir.filePath("missing.txt").toStdString()), std::runtime_error);
}

TEST(VekDiscoverFilter, FilterAndPorts) {
    // Each entry is looked for anywhere inside the first word, which is why "XDEV" matches "DEV".
    const VekFilter wmdev = std::vector<std::string>{"WM", "DEV"};
    EXPECT_TRUE(check_filter("ORV-WM 7802-ORV-2 0.5.6 a b", wmdev));
    EXPECT_TRUE(check_filter("XDEV 1-2-3 1.0 a b", wmdev));
    EXPECT_FALSE(check_filter("PKS 1-2-3 1.0 WM-lab b", wmdev)); // the name does not count
    EXPECT_TRUE(check_filter("PKS 1-2-3 1.0 a b", std::nullopt));
    // An empty list is not the same as no filter: it accepts nothing, while nullopt accepts
    // everything.
    EXPECT_FALSE(check_filter("PKS 1-2-3 1.0 a b", std::vector<std::string>{}));

    EXPECT_TRUE(isInstrumentPort("STM32 Virtual ComPort"));
    EXPECT_TRUE(isInstrumentPort("Silicon Labs CP2102"));
    EXPECT_TRUE(isInstrumentPort("uSb SeRiAl Device"));
    // "STM32" in the text is not enough by itself, since this port is refused and the one above
    // with the same word is accepted.
    EXPECT_FALSE(isInstrumentPort("STM32 STLink"));
    EXPECT_FALSE(isInstrumentPort("ttyS0"));
}
