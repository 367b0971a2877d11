// StrToFloat never crashes, accepts exactly the grammar's texts whose value is
// a finite double, agrees bit for bit with a plain reference, and reads back
// whatever FloatToStr writes.
#include "platform/numtext.h"

#include <QLocale>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

// Spaces, sign, digits, point and digits, E with sign and digits, spaces;
// refused when empty, all spaces or ending right after the sign, and when
// the value lies beyond a double. The value comes from strtod in the C locale.
std::optional<double> Reference(const QString& text, QChar point) {
    std::string s;
    for (const QChar c : text) {
        if (c == point)
            s += '.';
        else if (c.unicode() < 128 && c != QLatin1Char('.'))
            s += static_cast<char>(c.unicode());
        else
            return std::nullopt;
    }
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::nullopt;
    std::size_t i = first;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        return s.substr(from, i - from);
    };
    std::string sign;
    if (s[i] == '+' || s[i] == '-') {
        sign = s[i++];
        if (i == s.size())
            return std::nullopt;
    }
    const std::string whole = digits();
    std::string fraction;
    if (i < s.size() && s[i] == '.') {
        ++i;
        fraction = digits();
    }
    std::string exponent = "0";
    std::string expSign;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            expSign = s[i++];
        if (const std::string e = digits(); !e.empty())
            exponent = e;
    }
    while (i < s.size() && s[i] == ' ')
        ++i;
    if (i != s.size())
        return std::nullopt;

    const std::string plain = sign + "0" + whole + "." + fraction + "e" + expSign + exponent;
    errno = 0;
    const double v = std::strtod(plain.c_str(), nullptr);
    if (!std::isfinite(v))
        return std::nullopt;
    return v;
}

bool SameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "strtofloat_fuzz: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the locale: its decimal separator is part of the grammar.
    static const QLocale point(QLocale::C);
    static const QLocale comma(QLocale::German, QLocale::Germany);
    const QLocale& locale = data[0] & 1 ? comma : point;
    QLocale::setDefault(locale);
    const QChar separator = locale.decimalPoint().at(0);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1),
                                           static_cast<qsizetype>(size - 1));

    double value = 0.0;
    const bool accepted = pellitra::TryStrToFloat(text, value);
    if (accepted && !std::isfinite(value))
        Fail("accepted a value that is not finite");

    bool threw = false;
    double thrown = 0.0;
    try {
        thrown = pellitra::StrToFloat(text);
    } catch (const pellitra::EConvertError&) {
        threw = true;
    }
    if (threw == accepted || (accepted && !SameBits(thrown, value)))
        Fail("StrToFloat and TryStrToFloat disagree");

    const std::optional<double> expected = Reference(text, separator);
    if (expected.has_value() != accepted)
        Fail(accepted ? "accepted a text outside the grammar" : "refused a text of the grammar");
    if (accepted && !SameBits(*expected, value))
        Fail("value differs from the reference");

    if (accepted) {
        // What the program writes, it must read back (to 15 significant digits).
        // Only the values within 5e-15 of the largest double write a 15-digit
        // text beyond it ("1.79769313486232E308"), which then overflows.
        double again = 0.0;
        const bool nearTop = std::fabs(value) > 1.79769313486231e308;
        if (!pellitra::TryStrToFloat(pellitra::FloatToStr(value), again) && !nearTop)
            Fail("refused its own FloatToStr text");
        if (!nearTop && std::fabs(value) >= DBL_MIN &&
            std::fabs(again - value) > 1e-14 * std::fabs(value))
            Fail("FloatToStr text reads back as another value");
    }
    return 0;
}
