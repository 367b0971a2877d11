#pragma once
// Unit conversions between slider positions, the boxes' units and the
// arguments of FillChannel.

#include "platform/numtext.h"

#include <QString>

namespace pellitra {

// One phase step in radians: 2 pi / 1000 rounded to nine decimals, a little below it.
inline constexpr double kPhaseUnit = 0.006283185;
// Pi for the conversions between degrees and radians.
inline constexpr double kPi = 3.141592653589793;
// Pi as the fill's step has it, to four decimals: each byte of the block
// advances the angle by frequency * kFillPi / kSampleRate.
inline constexpr double kFillPi = 3.1416;
// The lowest frequency a typed value may set, in Hz: below it a one-second
// loop holds less than a cycle, and 0 Hz is a constant offset, no tone.
inline constexpr double kMinFrequency = 1.0;

double PhaseToDegrees(int p);
int DegreesToPhase(double d);
double PhaseRadians(int p);
double DegreesToRadians(double d);

double VolumeToDecibels(int p);
int DecibelsToVolume(double v);

// The texts the entry boxes show for a slider position.
QString FrequencyText(int p);
QString PhaseText(int p);
QString VolumeText(int p);

} // namespace pellitra
