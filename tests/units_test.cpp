/*
 * Checks the conversions between integer positions and the degrees, decibels and texts shown for
 * them, in both directions. The tables pin single values, and two loops send whole ranges of
 * positions through text and back under both decimal separators. Because the way back truncates,
 * these round trips are where an error of one position would show.
 */
#include "synth/units.h"
#include "tests/support/int_limits.h"
#include "tests/support/qt_helpers.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>
#include <string>

using namespace pellitra;
using pellitra::test::kIntMax;
using pellitra::test::kIntMin;
using pellitra::test::LocaleFixture;

namespace {

using UnitsTest = LocaleFixture;

// A turn is 1000 positions, so one is 0.36 degrees and 250 make 90.
TEST_F(UnitsTest, PhaseToDegrees) {
    const struct {
        int p;
        double degrees;
        const char* text;
    } cases[] = {
        {0, 0, "0"}, {1, 0.36, "0.36"}, {250, 90, "90"}, {500, 180, "180"}, {1000, 360, "360"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p);
        EXPECT_DOUBLE_EQ(PhaseToDegrees(c.p), c.degrees);
        EXPECT_EQ(PhaseText(c.p), QString::fromLatin1(c.text));
    }
}

// 0.7 / 0.36 is 1.94 and gives 1; -0.7 gives -1, toward zero and not down to -2. Values beyond an
// int stop at its limits.
TEST_F(UnitsTest, DegreesToPhaseTruncates) {
    const struct {
        double d;
        int p;
    } cases[] = {{45, 125}, {90, 250},  {360, 1000},     {720, 2000},
                 {0.7, 1},  {-0.7, -1}, {1e12, kIntMax}, {-1e12, kIntMin}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.d);
        EXPECT_EQ(DegreesToPhase(c.d), c.p);
    }
}

// 0.006283185 is 2 pi / 1000 cut short, so position 500 falls just under kPi, while 180 degrees
// must match it.
TEST_F(UnitsTest, RadiansOfPositionsAndDegrees) {
    EXPECT_DOUBLE_EQ(PhaseRadians(500), 500 * 0.006283185);
    EXPECT_DOUBLE_EQ(DegreesToRadians(180.0), kPi);
    EXPECT_DOUBLE_EQ(DegreesToRadians(90.0), kPi / 2);
}

// The text is 20 * log10(p), so doubling 63 to 126 adds about 6.02.
TEST_F(UnitsTest, VolumeText) {
    const struct {
        int p;
        const char* text;
    } cases[] = {
        {1, "0"}, {2, "6.02059991327962"}, {63, "35.9868109890716"}, {126, "42.0074109023513"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p);
        EXPECT_EQ(VolumeText(c.p), QString::fromLatin1(c.text));
    }
}

// The inverse is 10^(v / 20): 42 gives 125.9, cut to 125.
TEST_F(UnitsTest, DecibelsToVolumeTruncatesTypedValues) {
    const struct {
        double v;
        int p;
    } cases[] = {{0, 1},
                 {20, 10},
                 {42, 125},
                 {200, kIntMax},
                 {-200, 0},
                 // a hand-typed approximation of position 63 still truncates
                 {35.98681, 62},
                 {35.9868, 62},
                 {6.0205, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(DecibelsToVolume(c.v), c.p);
    }
}

// The text of position 2 lies just below 20 * log10(2), yet must give 2.
TEST_F(UnitsTest, ShownDecibelsComeBackToTheirPosition) {
    EXPECT_EQ(DecibelsToVolume(StrToFloat(QStringLiteral("35.9868109890716"))), 63);
    EXPECT_EQ(DecibelsToVolume(StrToFloat(QStringLiteral("6.02059991327962"))), 2);
    for (const bool comma : {false, true}) {
        comma ? UseComma() : UseDot();
        for (int p = 1; p <= 126; ++p) {
            SCOPED_TRACE(testing::Message() << "position " << p << " comma " << comma);
            EXPECT_EQ(DecibelsToVolume(StrToFloat(VolumeText(p))), p);
        }
    }
}

TEST_F(UnitsTest, EveryPhasePositionSurvivesItsText) {
    for (const bool comma : {false, true}) {
        comma ? UseComma() : UseDot();
        for (int p = 0; p <= 1000; ++p) {
            SCOPED_TRACE(testing::Message() << "position " << p << " comma " << comma);
            EXPECT_EQ(DegreesToPhase(StrToFloat(PhaseText(p))), p);
        }
    }
}

TEST_F(UnitsTest, FrequencyText) {
    EXPECT_EQ(FrequencyText(1000), QStringLiteral("1000"));
    EXPECT_EQ(FrequencyText(20000), QStringLiteral("20000"));
    EXPECT_EQ(FrequencyText(1), QStringLiteral("1"));
}

} // namespace
