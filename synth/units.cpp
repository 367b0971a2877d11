/*
 * Plain arithmetic on slider positions: the text functions format the rounded degrees or the
 * unrounded decibels, and the conversions back truncate to a whole position.
 */
#include "synth/units.h"

#include <cmath>

namespace pellitra {

double PhaseToDegrees(int p) {
    return RoundTo(p * kPhaseUnit / kPi * 180.0, -2);
}

int DegreesToPhase(double d) {
    // Truncating is enough because kPhaseUnit lies a little below 2 pi / 1000: 90 degrees gives
    // about 250.00001, which becomes 250.
    return TruncToInt32(d / 180.0 * kPi / kPhaseUnit);
}

double PhaseRadians(int p) {
    return p * kPhaseUnit;
}

double DegreesToRadians(double d) {
    return d / 180.0 * kPi;
}

double VolumeToDecibels(int p) {
    return std::log10(p) * 20.0;
}

int DecibelsToVolume(double v) {
    double level = std::pow(10.0, v / 20.0);
    // A 15-digit decibel text can land a hair below its whole position; snap that back.
    const double whole = std::round(level);
    if (std::fabs(level - whole) <= 1e-9 * whole)
        level = whole;
    return TruncToInt32(level);
}

QString FrequencyText(int p) {
    return FloatToStr(p);
}

QString PhaseText(int p) {
    return FloatToStr(PhaseToDegrees(p));
}

QString VolumeText(int p) {
    return FloatToStr(VolumeToDecibels(p));
}

} // namespace pellitra
