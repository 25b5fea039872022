// Messages of the MQTT publisher: times, numbers, the reading and the
// identity, read back with Qt's JSON reader.
#include "core/wmv.h"
#include "core/wmvreading.h"
#include "publish/readingjson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

using namespace publish;

namespace {

QJsonObject parse(const std::string& text) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &err);
    EXPECT_EQ(err.error, QJsonParseError::NoError) << text;
    return doc.object();
}

} // namespace

TEST(ReadingJson, UtcTimesCarryMicroseconds) {
    const struct {
        double t;
        const char* text;
    } cases[] = {
        {0.0, "1970-01-01T00:00:00.000000Z"},
        // 1700000000 s is 2023-11-14 22:13:20 UTC.
        {1700000000.25, "2023-11-14T22:13:20.250000Z"},
        {1700000000.000001, "2023-11-14T22:13:20.000001Z"},
        // Rounded to the nearest microsecond, carried into the next second.
        {1700000019.9999996, "2023-11-14T22:13:40.000000Z"},
        // Leap day.
        {951782400.5, "2000-02-29T00:00:00.500000Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isoTimeUtc(c.t), c.text) << c.t;
}

TEST(ReadingJson, NumbersReadBackExactly) {
    for (const double v : {780.2412345678901, 384.23048456789, 1e-7, -0.5, 0.0, 299792.458}) {
        const std::string s = jsonNumber(v);
        EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
    }
    EXPECT_EQ(jsonNumber(std::numeric_limits<double>::quiet_NaN()), "null");
    EXPECT_EQ(jsonNumber(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(jsonString("a\"b\\c\n"), "\"a\\\"b\\\\c\\u000a\"");
}

TEST(ReadingJson, ReadingOfTheStateRecord) {
    Wmv wmv;
    wmv.serial = "W2001101140601";
    wmv.wavelength = 780.123456789; // raw nm
    wmv.nairmin1 = 2.7e-4;
    wmv.press = 1013.25;
    wmv.t1longav = 21.0;
    wmv.temp1avg = 21.25;
    wmv.peakwidth = 1.5;
    wmv.uncert = 0.02;
    wmv.shutter = 12.5;
    wmv.row = 1001;
    wmv.last2d = true;
    wmv.FitRef = true;
    wmv.wmrev = 2;
    wmv.ref_good = true;
    wmv.refcorrect = 0.5; // columns
    wmv.qcal = {792.0, -0.008, 0.0};
    wmv.calibtemp = 20.5;
    wmv.last_good_time = 1700000000.25;
    wmv.reading_reason = ReadingReason::good;

    Reading made = makeReading(wmv);
    made.displaySeq = 4321;
    const QJsonObject o = parse(readingJson(made));
    EXPECT_TRUE(o["good"].toBool());
    EXPECT_TRUE(o["reason"].isNull());
    EXPECT_EQ(o["time"].toString(), "2023-11-14T22:13:20.250000Z");
    EXPECT_EQ(o["serial"].toString(), "W2001101140601");
    EXPECT_EQ(o["seq"].toInt(), 4321);
    // No record file asked for: no "recording"; asked for, whether written.
    EXPECT_FALSE(o.contains("recording"));
    for (const bool writing : {true, false}) {
        wmv.recording = RecordingState{true, writing, 3};
        const QJsonObject rec = parse(readingJson(makeReading(wmv)));
        ASSERT_TRUE(rec["recording"].isBool());
        EXPECT_EQ(rec["recording"].toBool(), writing);
    }
    wmv.recording = RecordingState{};
    EXPECT_EQ(o["nm_raw"].toDouble(), 780.123456789);
    const double vac = o["nm_vac"].toDouble();
    const double air = o["nm_air"].toDouble();
    // The air inside the instrument is thinner than standard air at 1013 hPa
    // and thicker than vacuum: raw lies between the two, all within 0.3 nm.
    EXPECT_GT(vac, 780.123456789);
    EXPECT_LT(vac - 780.123456789, 0.3);
    EXPECT_LT(air, vac);
    // Frequency and wavenumber follow from the vacuum wavelength.
    EXPECT_NEAR(o["THz"].toDouble() * vac, 299792.458, 1e-9);
    EXPECT_NEAR(o["cm-1"].toDouble() * vac, 1e7, 1e-7);
    // Widths on the vacuum scale: larger than the raw ones by vac/raw.
    EXPECT_NEAR(o["width_pm"].toDouble(), 1.5 * vac / 780.123456789, 1e-12);
    EXPECT_NEAR(o["uncertainty_pm"].toDouble(), 0.02 * vac / 780.123456789, 1e-12);
    EXPECT_EQ(o["exposure_ms"].toDouble(), 12.5);
    EXPECT_EQ(o["temperature_C"].toDouble(), 21.25);
    EXPECT_EQ(o["pressure_hPa"].toDouble(), 1013.25);
    EXPECT_EQ(o["row"].toInt(), 1001);
    EXPECT_TRUE(o["two_d"].toBool());
    const QJsonObject ref = o["reference_correction"].toObject();
    EXPECT_TRUE(ref["on"].toBool());
    EXPECT_TRUE(ref["good"].toBool());
    // 0.5 column at -0.008 nm per column: -4 pm.
    EXPECT_NEAR(ref["pm"].toDouble(), -4.0, 1e-12);
    // The correction's age: null until a reference fit was good, then the
    // seconds since that fit (good beside a correction not good this step).
    EXPECT_TRUE(ref["age_s"].isNull());
    wmv.ref_age = 3.25;
    wmv.ref_good = false;
    const QJsonObject aged =
        parse(readingJson(makeReading(wmv)))["reference_correction"].toObject();
    EXPECT_EQ(aged["age_s"].toDouble(), 3.25);
    EXPECT_FALSE(aged["good"].toBool());
    wmv.ref_age.reset();
    wmv.ref_good = true;
    const QJsonObject cal = o["calibration"].toObject();
    EXPECT_TRUE(cal["date"].isNull());
    EXPECT_EQ(cal["temperature_C"].toDouble(), 20.5);

    // Without a reference laser (revision 1) the correction is off.
    wmv.wmrev = 1;
    wmv.last2d = false;
    const QJsonObject o1 = parse(readingJson(makeReading(wmv)));
    EXPECT_FALSE(o1["reference_correction"].toObject()["on"].toBool());
    EXPECT_FALSE(o1["reference_correction"].toObject()["good"].toBool());
    EXPECT_FALSE(o1["two_d"].toBool());
}

// A reading that is not good is published with its reason and without a
// single value: every wavelength, frequency, wavenumber, width and
// uncertainty is null; what describes the instrument stays.
TEST(ReadingJson, NotGoodReadingCarriesItsReasonAndNoValue) {
    Wmv wmv;
    wmv.serial = "W2001";
    wmv.wavelength = 780.123456789; // the last good value, still in the record
    wmv.nairmin1 = 2.7e-4;
    wmv.press = 1013.25;
    wmv.temp1avg = 21.25;
    wmv.peakwidth = 1.5;
    wmv.uncert = 0.02;
    wmv.shutter = 12.5;
    wmv.row = 1001;
    wmv.last_good_time = 1700000000.25;
    wmv.steptime = 1700000003.5; // the cycle that judged the reading
    const char* const values[] = {"nm_vac", "nm_air",   "nm_raw",        "THz",
                                  "cm-1",   "width_pm", "uncertainty_pm"};
    const struct {
        ReadingReason reason;
        const char* token;
    } cases[] = {
        {ReadingReason::no_signal, "no_signal"},
        {ReadingReason::low_signal, "low_signal"},
        {ReadingReason::saturated, "saturated"},
        {ReadingReason::out_of_range, "out_of_range"},
        {ReadingReason::reference_lost, "reference_lost"},
        {ReadingReason::sensor_fault, "sensor_fault"},
        {ReadingReason::settling, "settling"},
        {ReadingReason::stopped, "stopped"},
        {ReadingReason::link_lost, "link_lost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        wmv.reading_reason = c.reason;
        const std::string text = currentReadingJson(wmv);
        EXPECT_EQ(text, readingJson(makeReading(wmv)));
        const QJsonObject o = parse(text);
        ASSERT_FALSE(o.isEmpty()) << text;
        EXPECT_FALSE(o["good"].toBool());
        EXPECT_TRUE(o["good"].isBool());
        EXPECT_EQ(o["reason"].toString(), c.token);
        for (const char* key : values) {
            EXPECT_TRUE(o.contains(key)) << key;
            EXPECT_TRUE(o[key].isNull()) << key;
        }
        EXPECT_EQ(text.find("780.12"), std::string::npos) << text; // no trace of the old value
        EXPECT_EQ(o["time"].toString(), "2023-11-14T22:13:23.500000Z");
        EXPECT_EQ(o["serial"].toString(), "W2001");
        EXPECT_EQ(o["exposure_ms"].toDouble(), 12.5);
        if (c.reason == ReadingReason::link_lost) {
            // The instrument's last word on its sensors is old: none given.
            EXPECT_TRUE(o["temperature_C"].isNull());
            EXPECT_TRUE(o["pressure_hPa"].isNull());
        } else {
            EXPECT_EQ(o["temperature_C"].toDouble(), 21.25);
            EXPECT_EQ(o["pressure_hPa"].toDouble(), 1013.25);
        }
        EXPECT_EQ(o["row"].toInt(), 1001);
    }
    // Good: the same keys, each a number, and no reason.
    wmv.reading_reason = ReadingReason::good;
    const QJsonObject g = parse(currentReadingJson(wmv));
    EXPECT_TRUE(g["good"].toBool());
    EXPECT_TRUE(g["reason"].isNull());
    for (const char* key : values)
        EXPECT_TRUE(g[key].isDouble()) << key;
    EXPECT_EQ(g["nm_raw"].toDouble(), 780.123456789);
    // A verdict of good with no wavelength in the record is no reading at all.
    wmv.wavelength = 0.0;
    const QJsonObject z = parse(currentReadingJson(wmv));
    EXPECT_FALSE(z["good"].toBool());
    EXPECT_EQ(z["reason"].toString(), "no_signal");
    EXPECT_TRUE(z["nm_raw"].isNull());
}

// The publisher's slots are reused: a reading filled in place over an older
// one (good over not good, not good over good, another serial) is the same
// as a fresh one; "dropped" is written only when set.
TEST(ReadingJson, ReadingFilledInPlaceEqualsAFreshOneAndDroppedOnlyWhenSet) {
    Wmv wmv;
    wmv.serial = "W2001";
    wmv.wavelength = 780.123456789;
    wmv.peakwidth = 1.5;
    wmv.uncert = 0.02;
    wmv.steptime = 1700000003.5;
    wmv.last_good_time = 1700000000.25;
    Reading slot;
    slot.dropped = 7;
    const struct {
        ReadingReason reason;
        const char* serial;
        double raw;
    } steps[] = {
        {ReadingReason::good, "W2001", 780.1},
        {ReadingReason::saturated, "W2001", 780.1},
        {ReadingReason::good, "a serial longer than a short string", 781.5},
        {ReadingReason::no_signal, "W9", 0.0},
        {ReadingReason::good, "W9", 782.25},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(reasonToken(step.reason));
        wmv.reading_reason = step.reason;
        wmv.serial = step.serial;
        wmv.wavelength = step.raw;
        fillReading(wmv, slot);
        Reading fresh = makeReading(wmv);
        EXPECT_FALSE(fresh.dropped);
        EXPECT_FALSE(parse(readingJson(fresh)).contains("dropped"));
        fresh.dropped = 7;
        EXPECT_EQ(readingJson(slot), readingJson(fresh));
        EXPECT_EQ(parse(readingJson(slot))["dropped"].toDouble(), 7.0);
    }
}

TEST(ReadingJson, InfoNamesInstrumentAndProgram) {
    Wmv wmv;
    wmv.serial = "W2001";
    wmv.wmversion = 0x026;
    wmv.minlambda = 790.5;
    wmv.maxlambda = 770.25;
    const QJsonObject o = parse(infoJson(infoOf(wmv)));
    EXPECT_EQ(o["serial"].toString(), "W2001");
    EXPECT_EQ(o["firmware"].toString(), "0.2.6");
    EXPECT_EQ(o["range_nm"].toArray().at(0).toDouble(), 770.25);
    EXPECT_EQ(o["range_nm"].toArray().at(1).toDouble(), 790.5);
    EXPECT_EQ(o["program"].toString(), "vekwave");
    EXPECT_EQ(o["version"].toString(), "1.5.5");
}
