#pragma once
// Number texts: the program's own formatting and parsing of reals, with the
// decimal separator of the default QLocale.

#include <QString>

#include <stdexcept>

namespace pellitra {

// Raised by StrToFloat; what() holds the message as UTF-8.
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const QString& message);
    QString Message() const { return MessageText; }

private:
    QString MessageText;
};

// General format: at most 15 significant digits, no trailing zeros; exponent
// form ("1E15", "1.5E-6") only from 1E15 up and below 0.00001.
QString FloatToStr(double v);

// Spaces, sign, digits, separator and digits, exponent, spaces; every run of
// digits may be empty. Refuses values beyond a double, inf, nan and hex.
bool TryStrToFloat(const QString& text, double& out);
double StrToFloat(const QString& text);

// x rounded to a multiple of 10^digits, halves to even.
double RoundTo(double x, int digits);

// "%i"
QString FormatInt(int v);

// Toward zero, saturating at the 32-bit ends; NaN gives 0.
int TruncToInt32(double v);

} // namespace pellitra
