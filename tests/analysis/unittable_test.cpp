// The one units table: every spelling a user types reaches the same unit in
// every consumer, and the conversions of values and widths agree with the
// air-index conversions they stand on.
#include "analysis/reading.h"
#include "analysis/unittable.h"

#include <gtest/gtest.h>

namespace {

TEST(UnitTable, SpellingsNameTheirUnit) {
    const struct {
        const char* text;
        std::optional<Unit> unit;
    } cases[] = {
        {"nm vac", Unit::nm_vac}, {"NM VAC", Unit::nm_vac}, {" vac ", Unit::nm_vac},
        {"nm_vac", Unit::nm_vac}, {"nm air", Unit::nm_air}, {"air", Unit::nm_air},
        {"nm_raw", Unit::nm_raw}, {"Raw", Unit::nm_raw},    {"THz", Unit::thz},
        {"thz", Unit::thz},       {"cm-1", Unit::cm1},      {"c", Unit::cm1},
        {"CM^-1", Unit::cm1},     {"num", Unit::cm1},       {"cm\u207B\u00B9", Unit::cm1},
        {"", std::nullopt},       {"  ", std::nullopt},     {"pm", std::nullopt},
        {"nm", std::nullopt},     {"GHz", std::nullopt},    {"vacuum", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseUnit(c.text), c.unit) << '"' << c.text << '"';
    // Each row's token and label read back as that row.
    for (const UnitRow& row : unitTable()) {
        EXPECT_EQ(parseUnit(row.token), row.unit) << row.token;
        EXPECT_EQ(parseUnit(row.label), row.unit) << row.label;
        EXPECT_EQ(unitOfLabel(row.label), row.unit) << row.label;
    }
}

TEST(UnitTable, ValuesAndWidthsConvertAsTheAirIndexSays) {
    // P = 1000 hPa, T = 20 C, refractivity at 780 nm: a worked example checked by hand.
    const AirState air{nsmin1(780.0), 1000.0, 20.0};
    EXPECT_NEAR(valueIn(Unit::nm_vac, 780.0, air), 780.208193, 1e-6);
    EXPECT_NEAR(valueIn(Unit::nm_air, 780.0, air), 779.997242, 1e-6);
    EXPECT_DOUBLE_EQ(valueIn(Unit::nm_raw, 780.0, air), 780.0);
    EXPECT_NEAR(valueIn(Unit::thz, 780.0, air), 384.246744, 1e-6);
    EXPECT_NEAR(valueIn(Unit::cm1, 780.0, air), 12817.0918, 1e-4);
    // +1 pm at raw 780 nm is 0.000492624 THz in magnitude.
    EXPECT_NEAR(widthIn(Unit::thz, 780.0, 1.0, air), 0.000492624, 1e-9);
    EXPECT_NEAR(widthIn(Unit::nm_vac, 780.0, 1.0, air), ntpvac(air), 1e-15);
    EXPECT_DOUBLE_EQ(widthIn(Unit::nm_raw, 780.0, 1.0, air), 1.0);
    EXPECT_GT(widthIn(Unit::cm1, 780.0, 1.0, air), 0.0);
}

TEST(UnitTable, AReadingHasValuesOnlyWhenGood) {
    Reading r;
    r.air = AirState{nsmin1(780.0), 1000.0, 20.0};
    r.rawNm = 780.0;
    r.lineWidthPm = 1.0;
    r.laserWidthPm = 0.8;
    r.uncertaintyPm = 0.01;
    r.reason = ReadingReason::good;
    for (const UnitRow& row : unitTable()) {
        EXPECT_DOUBLE_EQ(*valueIn(r, row.unit), valueIn(row.unit, 780.0, r.air)) << row.token;
        EXPECT_DOUBLE_EQ(*lineWidthIn(r, row.unit), widthIn(row.unit, 780.0, 1.0, r.air));
        EXPECT_DOUBLE_EQ(*laserWidthIn(r, row.unit), widthIn(row.unit, 780.0, 0.8, r.air));
    }
    r.reason = ReadingReason::link_lost;
    for (const UnitRow& row : unitTable()) {
        EXPECT_FALSE(valueIn(r, row.unit)) << row.token;
        EXPECT_FALSE(lineWidthIn(r, row.unit));
        EXPECT_FALSE(uncertaintyIn(r, row.unit));
    }
}

} // namespace
