// Rules of the tool dialogs and saved files, without widgets.
#include "mainwindow/toolrules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

// One typed number and the text expected after limiting and formatting it.
struct LimitCase {
    SettingField field;
    double typed;
    const char* shown;
};

// Limiting comes first and formatting second. The upper and lower cases show the range, such as
// 0.25 to 4.00 for the multiplier, while 12.34 is within its range and loses its second decimal
// only in the text.
TEST(SettingsRules, ValuesAreLimitedAndShownInTheRowFormat) {
    const LimitCase cases[] = {
        {SettingField::Maxshutter, 25000, "20000.0"},
        {SettingField::Maxshutter, -5, "0.0"},
        {SettingField::Maxshutter, 12.34, "12.3"},
        {SettingField::Maxinterval, 100000, "86400.0"},
        {SettingField::Orvwidth, 600, "500.0"},
        {SettingField::Multiplier, 0.1, "0.25"},
        {SettingField::Multiplier, 2, "2.00"},
        {SettingField::Multiplier, 9, "4.00"},
    };
    for (const auto& c : cases) {
        const double v = limitSetting(c.field, c.typed);
        EXPECT_EQ(settingText(c.field, v).toStdString(), c.shown) << c.typed;
    }
    // The start text has no fixed number of decimals: 0.001 stays whole where the row format with
    // one decimal would show 0.0, and 400.0 drops its decimals.
    EXPECT_EQ(settingStartText(0.001).toStdString(), "0.001");
    EXPECT_EQ(settingStartText(400.0).toStdString(), "400");
}

TEST(SettingsRules, OnlyFiniteDecimalNumbersAreTaken) {
    // Blanks around the number are allowed, and so are a sign, an exponent and a missing leading
    // zero. Among the refused texts below, 1e999 is well formed but too large for a double, and
    // 1,5 fails because only a point separates decimals.
    EXPECT_EQ(typedNumber(" 12.5 "), 12.5);
    EXPECT_EQ(typedNumber("-5"), -5.0);
    EXPECT_EQ(typedNumber("1e3"), 1000.0);
    EXPECT_EQ(typedNumber(".5"), 0.5);
    for (const char* bad :
         {"", "  ", "abc", "12abc", "nan", "inf", "-inf", "1e999", "0x10", "1,5", "1.2.3"})
        EXPECT_FALSE(typedNumber(bad).has_value()) << bad;
}

TEST(NetworkRules, HostPrefixKeepsThreePartsEachWithADot) {
    EXPECT_EQ(hostPrefix("192.168.1.7").toStdString(), "192.168.1.");
    EXPECT_EQ(hostPrefix("10.0.0.254").toStdString(), "10.0.0.");
}

TEST(NetworkRules, AddressesNeedWholeNumbersBetweenTheDots) {
    for (const char* good : {"192.168.1.20", "300.1.2.3", "10.1.2", "255.255.255.0", "7"})
        EXPECT_TRUE(addressPartsAreNumbers(good)) << good;
    for (const char* bad :
         {"192.168.1.", "", "a.b.c.d", "1..2", "1.2.3.4x", " 1.2.3.4", "1.2.3.4\"", "1,2,3,4"})
        EXPECT_FALSE(addressPartsAreNumbers(bad)) << bad;
}

TEST(NetworkRules, PortMustBeAWholeNumberInRange) {
    EXPECT_EQ(typedPort("7802"), 7802);
    // Blanks around a port are dropped, unlike those before an address. The accepted range ends at
    // 65535, and 0 is refused.
    EXPECT_EQ(typedPort(" 80 "), 80);
    for (const char* bad : {"", "78o2", "7802.5", "0", "65536", "-1", "nan"})
        EXPECT_FALSE(typedPort(bad).has_value()) << bad;
}

TEST(NetworkRules, ConfirmationMentionsTheDroppedConnectionOnlyOnTcp) {
    const std::string tcp = netConfirmText("W123", true).toStdString();
    const std::string usb = netConfirmText("W123", false).toStdString();
    EXPECT_EQ(usb, "<font color=#001043><b><center>Are you sure you want to save new values to "
                   "wavemeter W123?");
    EXPECT_EQ(tcp, usb + "<p>Doing so will close your TCP/IP network connection.");
}

// A typed command, whether the link is USB, and what the filter decides.
struct TermCase {
    const char* text;
    bool usb;
    TerminalVerdict verdict;
};

TEST(TerminalRules, FilterOfTypedCommands) {
    // The lists hold the first three letters of commands, so "res" blocks "reset" as well as
    // "resxyz,1". The match is case-sensitive: "QUIT" is sent on and does not exit. The camera's
    // snap commands are refused although "cam" is in neither list, while "cam,time,100" passes.
    // Over USB, "get" or "set" without an argument, "pow" and "help" are refused; "get,serial"
    // goes through.
    const std::vector<std::string> exits{"qui", "exi", "clo"};
    const std::vector<std::string> blocked{"sfi", "sse", "spe", "fre", "res"};
    const TermCase cases[] = {
        {"quit", false, TerminalVerdict::Exit},
        {"exit", true, TerminalVerdict::Exit},
        {"close", false, TerminalVerdict::Exit},
        {"QUIT", false, TerminalVerdict::Send},
        {"reset", false, TerminalVerdict::Blocked},
        {"res", false, TerminalVerdict::Blocked},
        {"resxyz,1", true, TerminalVerdict::Blocked},
        {"sfi", false, TerminalVerdict::Blocked},
        {"cam,snap", false, TerminalVerdict::Blocked},
        {"cam, bsnap", false, TerminalVerdict::Blocked},
        {"cam,time,100", false, TerminalVerdict::Send},
        {"cam", false, TerminalVerdict::Send},
        {"get", true, TerminalVerdict::UsbRefused},
        {"get,", true, TerminalVerdict::UsbRefused},
        {"set", true, TerminalVerdict::UsbRefused},
        {"get,serial", true, TerminalVerdict::Send},
        {"get", false, TerminalVerdict::Send},
        {"pow", true, TerminalVerdict::UsbRefused},
        {"help", true, TerminalVerdict::UsbRefused},
        {"help", false, TerminalVerdict::Send},
        {"", false, TerminalVerdict::Empty},
        {"   ", true, TerminalVerdict::Empty},
    };
    for (const auto& c : cases)
        EXPECT_EQ(terminalVerdict(c.text, c.usb, exits, blocked), c.verdict)
            << '"' << c.text << "\" usb " << c.usb;
}

TEST(FileRules, ScreenshotNamesKeepATypedExtension) {
    // The endings are appended and never replace a typed one, so plot.png gives plot.png.png.
    const auto [png, pdf] = screenshotNames("/d/plot.png");
    EXPECT_EQ(png.toStdString(), "/d/plot.png.png");
    EXPECT_EQ(pdf.toStdString(), "/d/plot.png.pdf");
}

TEST(FileRules, FullImageNameCarriesTheTime) {
    // 3 March 2024, 09:05:07 gives the stamp 240303_090507, with each part padded to two digits.
    // Only the last extension is cut, so the dots in /d.x and run.a survive, and .tif becomes
    // .tiff. The LCD name differs in its four-digit year and its hyphen.
    const QDateTime t(QDate(2024, 3, 3), QTime(9, 5, 7));
    EXPECT_EQ(fullImageName("/d/image.tiff", t).toStdString(), "/d/image240303_090507.tiff");
    EXPECT_EQ(fullImageName("/d/image", t).toStdString(), "/d/image240303_090507.tiff");
    EXPECT_EQ(fullImageName("/d.x/run.a.tif", t).toStdString(), "/d.x/run.a240303_090507.tiff");
    EXPECT_EQ(lcdProposedName("/data/", t).toStdString(), "/data/20240303-090507.png");
}

TEST(FileRules, FolderOfAChosenFileEndsWithASeparator) {
    EXPECT_EQ(folderOf("/tmp/a/b/spec.dat").toStdString(), "/tmp/a/b/");
}

TEST(FileRules, SpectrumLinesGoByIncreasingWavelength) {
    // Stands in for the unit conversion. It applies to the wavelengths only: 602 becomes 301 while
    // the counts stay as they are.
    const auto half = [](double v) { return v / 2; };
    const QString rising = spectrumFileText({600, 601, 602}, {5, 6, 7}, half);
    EXPECT_EQ(rising.toStdString(), "300.000000\t5.000000\n300.500000\t6.000000\n"
                                    "301.000000\t7.000000\n");
    // Falling input is turned round together with its counts: 7 belongs to 600 here and so moves
    // to the first line.
    const QString falling = spectrumFileText({602, 601, 600}, {5, 6, 7}, half);
    EXPECT_EQ(falling.toStdString(), "300.000000\t7.000000\n300.500000\t6.000000\n"
                                     "301.000000\t5.000000\n");
}

TEST(FocusRules, LeftClickRowIsLimitedToTheSensor) {
    // Picture rows run against sensor rows: the result is centre + 80 - y, so y = 0 gives 1080 and
    // y = 159 gives 921. The picture of 160 rows has to fit on the sensor, which limits the centre
    // to 80 up to 1944 - 80 = 1864: 1900 + 80 = 1980 is cut to 1864, and 50 - 79 = -29 is raised
    // to 80.
    EXPECT_EQ(focusClickRow(1000, 0, 160, 1944), 1080);
    EXPECT_EQ(focusClickRow(1000, 80, 160, 1944), 1000);
    EXPECT_EQ(focusClickRow(1000, 159, 160, 1944), 921);
    EXPECT_EQ(focusClickRow(1900, 0, 160, 1944), 1864);
    EXPECT_EQ(focusClickRow(50, 159, 160, 1944), 80);
}

// A focus picture as the driver makes it: counts of a dark level with read
// noise, optionally a spot (amplitude in counts, 1.5 pixels wide), scaled so
// that the smallest is 0 and the largest 255.
GreyPicture focusPicture(int spotRow, int spotCol, double amplitude, unsigned seed, int width = 160,
                         int height = 160) {
    // A fixed seed makes the same noise in each run, so a failing picture can be made again.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 2.5);
    std::vector<double> counts;
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            // The 2.25 below is the square of the 1.5 pixel width. Three pixels from the centre
            // the squared distance is 9 and the factor exp(-2), about 0.14.
            const double d2 = (r - spotRow) * (r - spotRow) + (c - spotCol) * (c - spotCol);
            counts.push_back(100.0 + noise(rng) + amplitude * std::exp(-0.5 * d2 / 2.25));
        }
    // Scaling by the picture's own extremes stretches pure noise over the full 0 to 255 as well,
    // so brightness alone cannot tell a spot from noise. The noise also keeps the two extremes
    // apart, which the division needs.
    const auto [lo, hi] = std::minmax_element(counts.begin(), counts.end());
    GreyPicture p;
    p.width = width;
    p.height = height;
    for (double v : counts)
        p.pixels.push_back(static_cast<unsigned char>((v - *lo) * 255.0 / (*hi - *lo)));
    return p;
}

TEST(FocusRules, SpotOnlyWhereOneStandsClearOfTheNoise) {
    for (unsigned seed = 1; seed <= 8; ++seed) {
        // Adds the seed to the message of a failure inside the loop.
        SCOPED_TRACE(seed);
        // Pure noise never holds a spot.
        EXPECT_FALSE(focusSpot(focusPicture(0, 0, 0.0, seed), 0, 159));
        // A weak spot (40 counts, 16 noise widths) and a strong one are found.
        for (double amplitude : {40.0, 3000.0}) {
            const auto spot = focusSpot(focusPicture(57, 101, amplitude, seed), 0, 159);
            // Stops the test before an empty result is dereferenced. The tolerance of one pixel
            // allows for noise shifting the brightest point.
            ASSERT_TRUE(spot) << amplitude;
            EXPECT_NEAR(spot->row, 57, 1);
            EXPECT_NEAR(spot->col, 101, 1);
        }
        // Only the rows asked about count.
        EXPECT_FALSE(focusSpot(focusPicture(57, 101, 3000.0, seed), 80, 159));
    }
}

TEST(FocusRules, LineColumnOnlyWhereTheRowHoldsALine) {
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 2.5);
    std::vector<double> row(2592);
    for (double& y : row)
        y = 170.0 + noise(rng);
    EXPECT_FALSE(focusLineColumn(row, 80)); // noise: no column at all
    // Adds a line two columns wide (4.0 is its square) centred on column 1300 and cut off ten
    // columns to either side.
    for (int c = 1290; c <= 1310; ++c)
        row[static_cast<std::size_t>(c)] += 3000.0 * std::exp(-0.5 * (c - 1300) * (c - 1300) / 4.0);
    EXPECT_EQ(focusLineColumn(row, 80), 1300);
    // Leaving out 1300 columns at each end of 2592 leaves none to search.
    EXPECT_FALSE(focusLineColumn(row, 1300)); // the line within the ends left out
    EXPECT_FALSE(focusLineColumn({}, 10));
}

// A click beside the spot centres the row on it; a click 40 rows off finds no
// spot and the row stays. Tracking moves two rows towards a spot and never
// follows noise.
TEST(FocusRules, ClicksAndTrackingFollowOnlyASpot) {
    // A spot's sensor row is row + 80 - its picture row, as for the clicks above.
    const int row = 1000; // the picture's centre: picture row 80
    const GreyPicture spot = focusPicture(60, 80, 2000.0, 3); // sensor row 1020
    // Clicks 3 rows above, on, and 6 rows below the spot all give the spot's own row, not the
    // clicked one.
    for (int y : {57, 60, 66})
        EXPECT_EQ(focusClickOnSpot(spot, row, y, 1944), 1020) << y;
    EXPECT_FALSE(focusClickOnSpot(spot, row, 100, 1944));
    EXPECT_FALSE(focusClickOnSpot(spot, row, 20, 1944));
    EXPECT_FALSE(focusClickOnSpot(focusPicture(0, 0, 0.0, 4), row, 80, 1944));

    // The spot is 20 sensor rows away, but one call moves only two: 1000 to 1002. The next spot,
    // at picture row 110, lies on the other side and gives 998; one already at the centre causes
    // no move.
    EXPECT_EQ(focusTrackRow(spot, row, 80, 1944), 1002);
    EXPECT_EQ(focusTrackRow(focusPicture(110, 30, 500.0, 5), row, 80, 1944), 998);
    EXPECT_EQ(focusTrackRow(focusPicture(80, 30, 500.0, 5), row, 80, 1944), row);
    for (unsigned seed = 1; seed <= 10; ++seed)
        EXPECT_EQ(focusTrackRow(focusPicture(0, 0, 0.0, seed), row, 80, 1944), row) << seed;
    // A strip as wide as the sensor is centred on its own middle row.
    EXPECT_EQ(focusTrackRow(focusPicture(7, 1300, 2000.0, 6, 2592, 14), row, 80, 1944), row);
    // Picture row 2 is five rows from the strip's middle row 7, on the side of higher sensor rows,
    // so the step is again two rows up.
    EXPECT_EQ(focusTrackRow(focusPicture(2, 1300, 2000.0, 6, 2592, 14), row, 80, 1944), 1002);
}

TEST(FocusRules, PictureSizeOfSquareAndStrip) {
    // Without the first flag the picture is a square with the third argument as its side; with it,
    // the picture spans all 2592 columns. The last case changes both the second flag and the size,
    // and has 10 rows instead of 14.
    EXPECT_EQ(focusPictureSize(false, false, 160, 2592, 14), std::make_pair(160, 160));
    EXPECT_EQ(focusPictureSize(true, false, 160, 2592, 14), std::make_pair(2592, 14));
    EXPECT_EQ(focusPictureSize(true, true, 90, 2592, 14), std::make_pair(2592, 10));
}

} // namespace
