/*
 * Checks the calibration report at its three stages: the file name, the text and the writing to
 * disk. The name and the text are built from values handed in, with no clock or instrument behind
 * them, so both can be compared exactly.
 */
#include "calibration/calreport.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

TEST(CalReport, NameFromSerialAndLocalTime) {
    std::tm t{};
    t.tm_year = 126; // 2026
    t.tm_mon = 11;
    t.tm_mday = 5;
    t.tm_hour = 8;
    t.tm_min = 7;
    t.tm_sec = 9;
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 become 26 and 12. Each part is
    // padded to two digits, which keeps names of one serial number in order of time within a
    // century.
    EXPECT_EQ(calReportName("1042", t), "wmcal_1042_261205_080709.csv");
}

TEST(CalReport, TextByteForByte) {
    CalPoints p;
    p.calibc = {100.0, 300.0};
    p.calibm = p.calibc;
    p.calibrows = {50.0, 51.5};
    p.calibk = {800.5, 801.25};
    CalReportInputs in;
    in.calunits = "nm air";
    in.candidate = {800.0, 0.005, 0.0, 0.0}; // 800.5 at 100, 801.5 at 300
    in.qcal = {800.0, 0.005, -1.5e-7, 0.0};
    in.calibtemp = 23.5;
    in.minlambda = 790.0;
    in.maxlambda = 810.0;
    // The last column is the measured value after this conversion: 800.5 + 0.25 = 800.75.
    in.toUnits = [](double raw) { return raw + 0.25; };
    // The measured columns follow the candidate, the coefficient line follows qcal. The two differ
    // here in the quadratic term, which shows which one is used where: qcal would give 800.4985 at
    // column 100, not 800.5. The blank before a comma in the heading belongs to the format.
    const std::string expected = "Column, Row, Known (air), Measured (air) , Measured (nm air)\n"
                                 "100.000000,50.000000, 800.500000,800.500000,800.750000\n"
                                 "300.000000,51.500000, 801.250000,801.500000,801.750000\n"
                                 "\n"
                                 "\n"
                                 "Coefficients\n"
                                 "\n"
                                 "8.00000000e+02,5.00000000e-03,-1.50000000e-07,0.00000000e+00,\n"
                                 "\n"
                                 "Calib temp,2.3500e+01\n"
                                 "\n"
                                 "Min, max wavelengths\n"
                                 "7.900e+02,8.100e+02\n";
    EXPECT_EQ(calReportText(p, in), expected);
}

TEST(CalReport, WriteAndFailure) {
    const std::string path = ::testing::TempDir() + "/wmcal_test.csv";
    EXPECT_EQ(writeTextFile(path, "a\nb\n"), "");
    // Read in binary, so that a changed line end would not be hidden.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_EQ(ss.str(), "a\nb\n");
    std::remove(path.c_str());
    // Folders that do not exist are not created: the call fails and the message names the full
    // path.
    const auto msg = writeTextFile("/nonexistent-dir/x/wmcal.csv", "a");
    EXPECT_NE(msg.find("Unable to create calibration file /nonexistent-dir/x/wmcal.csv"),
              std::string::npos);
}

} // namespace
