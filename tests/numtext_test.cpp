/*
 * Runs tables of inputs through the number and text conversions, and through the rounding and
 * truncation helpers, against fixed expected results. The parsing and formatting tests share a
 * locale fixture; their tables pick the decimal separator before each conversion, so rows don't
 * depend on their order. TryStrToFloat reports bad text by its return value, StrToFloat by
 * throwing EConvertError with the text quoted in the message.
 */
#include "platform/numtext.h"
#include "tests/support/int_limits.h"
#include "tests/support/qt_helpers.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>
#include <limits>
#include <string>

using namespace pellitra;
using pellitra::test::kIntMax;
using pellitra::test::kIntMin;
using pellitra::test::LocaleFixture;

namespace {

using StrToFloatTest = LocaleFixture;
using FloatToStrTest = LocaleFixture;

// Spaces around a number are skipped, but a tab is refused. A lone separator reads as 0, and an
// exponent without digits is dropped, so "1e-" gives 1. Overflow fails while underflow gives zero,
// and the range is judged on the whole value: "1000e306" is 1e309 and fails, "100e306" is 1e308
// and fits.
TEST_F(StrToFloatTest, Grammar) {
    const struct {
        const char* text;
        bool comma;
        bool ok;
        // Compared only in rows that parse; in failing rows the 0 is filler.
        double value;
    } cases[] = {
        {".", false, true, 0},
        {"1e3", false, true, 1000},
        {"-", false, false, 0},
        {"+", false, false, 0},
        {"", false, false, 0},
        {"   ", false, false, 0},
        {" 12 ", false, true, 12},
        {"+5", false, true, 5},
        {"-2.5", false, true, -2.5},
        {"1,5", true, true, 1.5},
        {"1.5", true, false, 0},
        {"1,5", false, false, 0},
        {",", true, true, 0},
        {"5.", false, true, 5},
        {".25", false, true, 0.25},
        {"1.5E-2", false, true, 0.015},
        {"2e+2", false, true, 200},
        {"1e", false, true, 1},
        {"1e-", false, true, 1},
        {"1 2", false, false, 0},
        {"12a", false, false, 0},
        {"\t1", false, false, 0},
        {"1.2.3", false, false, 0},
        {"inf", false, false, 0},
        {"-INF", false, false, 0},
        {"infinity", false, false, 0},
        {"nan", false, false, 0},
        {"0x10", false, false, 0},
        {"1e400", false, false, 0},
        {"-1e400", false, false, 0},
        {"1e99999999999999999999", false, false, 0},
        {"1.7976931348623157e308", false, true, 1.7976931348623157e308},
        {"1e-400", false, true, 0},
        {"0.000e99999999999", false, true, 0},
        {"1000000000000000000000000000e-420", false, true, 0},
        {"1000e306", false, false, 0},
        {"100e306", false, true, 1e308},
        {"0.0000000000000000000001e330", false, true, 1e308},
        {"0.1", false, true, 0.1},
        {"35.9868109890716", false, true, 35.9868109890716},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" comma " << c.comma);
        c.comma ? UseComma() : UseDot();
        // No row expects -77, so an output left untouched can't be mistaken for a parsed 0.
        double value = -77.0;
        const bool ok = TryStrToFloat(QString::fromLatin1(c.text), value);
        EXPECT_EQ(ok, c.ok);
        if (ok && c.ok) {
            // Exact equality on purpose: the parser must reach the same double as the compiler
            // does for the literal, with no last-bit error.
            EXPECT_EQ(value, c.value);
        }
        if (!ok) {
            EXPECT_EQ(value, -77.0) << "a failed parse leaves the output alone";
        }
    }
}

// Both characters are decimal digits to Unicode, so a parser relying on QChar::isDigit would let
// them in.
TEST_F(StrToFloatTest, OnlyAsciiDigits) {
    double value = 0;
    EXPECT_FALSE(TryStrToFloat(QString::fromUtf8("\u0661"), value)); // Arabic-Indic one
    EXPECT_FALSE(TryStrToFloat(QString::fromUtf8("\uFF11"), value)); // full-width one
}

TEST_F(StrToFloatTest, UnderflowKeepsTheSign) {
    const double v = StrToFloat(QStringLiteral("-1e-400"));
    EXPECT_EQ(v, 0.0);
    // The comparison above can't see the sign, since -0.0 equals 0.0.
    EXPECT_TRUE(std::signbit(v));
}

TEST_F(StrToFloatTest, ErrorNamesTheTextVerbatim) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {{"abc", "'abc' is not a valid floating point value"},
                 {" 1x ", "' 1x ' is not a valid floating point value"},
                 {"", "'' is not a valid floating point value"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            StrToFloat(QString::fromLatin1(c.text));
            // Reached only when nothing was thrown; it records the failure and lets the remaining
            // rows run.
            ADD_FAILURE() << "no exception";
        } catch (const EConvertError& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.message));
        }
    }
    const QString umlaut = QString::fromUtf8("\u00e4");
    try {
        StrToFloat(umlaut);
        ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8("'\u00e4' is not a valid floating point value"));
    }
}

// Values are rounded to 15 significant digits, so 0.1 + 0.2 prints as 0.3, and zero loses its
// minus sign. Plain notation holds up to 15 integer digits: 999999999999999 stays plain, 1e15
// becomes 1E15. Among small values 0.00001 is still plain, 1.5e-6 is not.
TEST_F(FloatToStrTest, GeneralFormat) {
    const struct {
        double v;
        bool comma;
        const char* text;
    } cases[] = {
        {0, false, "0"},
        {-0.0, false, "0"},
        {1000, false, "1000"},
        {-2.5, false, "-2.5"},
        {0.1 + 0.2, false, "0.3"},
        {1.0 / 3.0, false, "0.333333333333333"},
        {2.0 / 3.0, false, "0.666666666666667"},
        {std::log10(63) * 20.0, false, "35.9868109890716"},
        {std::log10(63) * 20.0, true, "35,9868109890716"},
        {std::log10(2) * 20.0, true, "6,02059991327962"},
        {-1.5, true, "-1,5"},
        {999999999999999.0, false, "999999999999999"},
        {1e15, false, "1E15"},
        {9999999999999999.0, false, "1E16"},
        {123456789012345678.0, false, "1.23456789012346E17"},
        {123456789012345678.0, true, "1,23456789012346E17"},
        {0.00001, false, "0.00001"},
        {0.000123, false, "0.000123"},
        {1.5e-6, false, "1.5E-6"},
        {-1.5e-6, false, "-1.5E-6"},
        {1e-300, false, "1E-300"},
        {1.7976931348623157e308, false, "1.79769313486232E308"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text);
        c.comma ? UseComma() : UseDot();
        EXPECT_EQ(FloatToStr(c.v), QString::fromLatin1(c.text));
    }
}

// The digits argument is a power of ten: -2 rounds to hundredths, 2 to hundreds. With 1250 and 2,
// the tie 12.5 goes to the even 12, giving 1200; 1350 goes from 13.5 to 14, giving 1400.
TEST(RoundToTest, HalvesGoToEven) {
    const struct {
        double x;
        int digits;
        double result;
    } cases[] = {{0.125, -2, 0.12}, {0.375, -2, 0.38},  {-0.125, -2, -0.12}, {89.99999559, -2, 90},
                 {2.5, 0, 2},       {3.5, 0, 4},        {-2.5, 0, -2},       {1250, 2, 1200},
                 {1350, 2, 1400},   {1.2345, -3, 1.234}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.digits);
        // Allows a few units in the last place, as scaling by powers of ten need not be exact in
        // binary.
        EXPECT_DOUBLE_EQ(RoundTo(c.x, c.digits), c.result);
    }
}

// 2147483647.9 reaches the limit by dropping its fraction, 3e9 by clamping. A bare cast of an
// out-of-range value or NaN would be undefined behaviour.
TEST(TruncToInt32Test, TowardZeroAndSaturating) {
    const struct {
        double v;
        int result;
    } cases[] = {{2.9, 2},
                 {-2.9, -2},
                 {2147483647.9, kIntMax},
                 {-2147483648.9, kIntMin},
                 {3e9, kIntMax},
                 {-3e9, kIntMin},
                 {std::numeric_limits<double>::infinity(), kIntMax},
                 {-std::numeric_limits<double>::infinity(), kIntMin},
                 {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(TruncToInt32(c.v), c.result);
    }
}

TEST(FormatIntTest, Decimal) {
    EXPECT_EQ(FormatInt(440), QStringLiteral("440"));
    EXPECT_EQ(FormatInt(-7), QStringLiteral("-7"));
    // The smallest int has no positive counterpart, so code that negates first and then prints
    // digits would overflow here.
    EXPECT_EQ(FormatInt(kIntMin), QStringLiteral("-2147483648"));
}

} // namespace
