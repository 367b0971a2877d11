/*
 * Turns doubles into text and back, and rounds them. FloatToStr lays out the digits and exponent
 * of a single snprintf call. TryStrToFloat scans the text by hand, rewrites it in a fixed form and
 * lets from_chars make the value; StrToFloat wraps it and throws. Both directions read the default
 * locale on each call, so a text written under one separator may be refused under another.
 */
#include "platform/numtext.h"

#include <QLocale>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace pellitra {

EConvertError::EConvertError(const QString& message)
    : std::runtime_error(message.toStdString()), MessageText(message) {}

QString FloatToStr(double v) {
    if (std::isnan(v))
        return QStringLiteral("NAN");
    if (std::isinf(v))
        return v < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    if (v == 0.0)
        return QStringLiteral("0");

    // 15 significant digits, rounded once, as d.dddddddddddddde[+-]x.
    char raw[32];
    // 1234.5 gives 1.23450000000000e+03: the first digit at 0, fourteen more from 2, the signed
    // exponent from 17. The separator at 1 is skipped and the locale's put in later.
    std::snprintf(raw, sizeof raw, "%.14e", std::fabs(v));
    std::string digits;
    digits += raw[0];
    digits.append(raw + 2, 14);
    const int exponent = std::atoi(raw + 17);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    const QString point = QLocale().decimalPoint();
    QString out;
    if (v < 0)
        out += QLatin1Char('-');
    if (exponent >= 15 || exponent < -5) {
        out += QLatin1Char(digits[0]);
        if (digits.size() > 1)
            out += point + QString::fromLatin1(digits.substr(1));
        out += QStringLiteral("E") + QString::number(exponent);
    } else if (exponent < 0) {
        // 0.0015 has digits 15 and exponent -3, so two zeros go between the separator and the
        // digits.
        out += QLatin1Char('0') + point + QString(-exponent - 1, QLatin1Char('0')) +
               QString::fromLatin1(digits);
    } else {
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        // 1200 has digits 12 and whole 4, so two zeros are added; 1234.5 has digits 12345, split
        // after the fourth.
        if (digits.size() <= whole) {
            out += QString::fromLatin1(digits) +
                   QString(qsizetype(whole - digits.size()), QLatin1Char('0'));
        } else {
            out += QString::fromLatin1(digits.substr(0, whole)) + point +
                   QString::fromLatin1(digits.substr(whole));
        }
    }
    return out;
}

namespace {

// ASCII digits only, as takeDigits narrows each to a char.
bool IsDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

bool TryStrToFloat(const QString& text, double& out) {
    const QString point = QLocale().decimalPoint();
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto skipSpaces = [&] {
        while (i < n && text[i] == QLatin1Char(' '))
            ++i;
    };
    auto takeDigits = [&](std::string& into) {
        while (i < n && IsDigit(text[i]))
            into += char(text[i++].unicode());
    };

    skipSpaces();
    if (i == n)
        return false;
    bool negative = false;
    if (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')) {
        negative = text[i] == QLatin1Char('-');
        if (++i == n)
            return false;
    }
    std::string whole, fraction, expDigits;
    takeDigits(whole);
    if (!point.isEmpty() && QStringView(text).sliced(i).startsWith(point)) {
        i += point.size();
        takeDigits(fraction);
    }
    bool expNegative = false;
    if (i < n && (text[i] == QLatin1Char('E') || text[i] == QLatin1Char('e'))) {
        ++i;
        if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
            expNegative = text[i++] == QLatin1Char('-');
        takeDigits(expDigits);
    }
    skipSpaces();
    if (i != n)
        return false;

    // Beyond this the digits cannot bring the value back into range, so the
    // exponent is capped there and cannot overflow.
    const long long cap = static_cast<long long>(n) + 400;
    long long exponent = 0;
    for (const char c : expDigits) {
        exponent = exponent * 10 + (c - '0');
        if (exponent > cap) {
            exponent = cap;
            break;
        }
    }
    if (expNegative)
        exponent = -exponent;

    // Empty runs are filled in for from_chars: .5 becomes 0.5e0, and a separator alone 0e0, which
    // reads as zero.
    const std::string normal = (whole.empty() ? std::string("0") : whole) +
                               (fraction.empty() ? std::string() : "." + fraction) + "e" +
                               std::to_string(exponent);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // from_chars reports underflow the same way; tell them apart by the
        // decimal exponent of the leading non-zero digit.
        const std::string all = whole + fraction;
        const auto first = all.find_first_not_of('0');
        // 1E400 gives lead 400 and is refused; 0.001E-400 gives -400 + 1 - 1 - 3 = -403 and
        // becomes zero. A non-zero digit is always found, since a number of zeros alone is never
        // out of range.
        const long long lead =
            exponent + static_cast<long long>(whole.size()) - 1 - static_cast<long long>(first);
        if (lead > 0)
            return false;
        value = 0.0;
    } else if (ec != std::errc() || end != normal.data() + normal.size()) {
        return false;
    }
    // The first write to out, so a refused text leaves the caller's value as it was.
    out = negative ? -value : value;
    return true;
}

double StrToFloat(const QString& text) {
    double value = 0.0;
    if (!TryStrToFloat(text, value))
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    return value;
}

namespace {

double PowerOfTen(int n) {
    double p = 1.0;
    for (int k = 0; k < n && k < 400; ++k)
        p *= 10.0; // exact up to 1e22
    return p;
}

// std::round takes halves away from zero, so a tie is redone at half size: 2.5 gives 2 *
// round(1.25) = 2, and 3.5 gives 2 * round(1.75) = 4.
double RoundHalfEven(double y) {
    const double r = std::round(y);
    if (std::fabs(r - y) == 0.5)
        return 2.0 * std::round(y / 2.0);
    return r;
}

} // namespace

// With digits -2, 2.125 is scaled to 212.5, a tie that goes to 212, and comes back as 2.12; with
// digits 2, 1250 becomes 12.5, then 12, then 1200.
double RoundTo(double x, int digits) {
    if (digits < 0) {
        const double scale = PowerOfTen(-digits);
        return RoundHalfEven(x * scale) * (1.0 / scale);
    }
    const double scale = PowerOfTen(digits);
    return RoundHalfEven(x / scale) * scale;
}

QString FormatInt(int v) {
    return QString::number(v);
}

// The checks must come before the cast, which is undefined for NaN and for values outside int.
int TruncToInt32(double v) {
    if (std::isnan(v))
        return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

} // namespace pellitra
