#pragma once
// What a session asked for on the command line (or, later, from a script):
// the tones, the locks, when to start and stop, the frequency steps and what
// becomes of the table. Read with '.' as the decimal separator whatever the
// locale; Qt Core only.

#include "synth/units.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

class QCommandLineParser;

namespace pellitra {

using Duration = std::chrono::microseconds;

// The parts of a tone, each applied as if typed into its box and entered;
// a part left out keeps what the box has.
struct Tone {
    std::optional<double> frequencyHz;
    std::optional<double> levelDb;
    std::optional<double> phaseDeg;
    bool operator==(const Tone&) const = default;
};

// Either what was read or why not.
template <class T> struct Read {
    std::optional<T> value;
    QString refusal; // set when value is not
    explicit operator bool() const { return value.has_value(); }
};

// "440", "440Hz", "1.5kHz", "1k": hertz, at least kMinFrequency.
Read<double> ReadFrequency(const QString& option, const QString& text);
// A comma-separated list of a frequency, a level ("30dB", 0 to 42) and a
// phase ("90deg"), each at most once and in any order.
Read<Tone> ReadTone(const QString& option, const QString& text);
// "1.5" (seconds), "500ms", "10s", "2min"; more than zero.
Read<Duration> ReadTime(const QString& option, const QString& text);

enum class StepChannels { Both, Left, Right };
enum class CaptureAt { None, Dwell, Press };

struct Step {
    double frequencyHz = 0;
    std::optional<Duration> dwell; // none: the run's --dwell
    bool operator==(const Step&) const = default;
};

struct StepRun {
    std::vector<Step> steps; // empty: no steps
    Duration dwell = std::chrono::seconds(1);
    StepChannels channels = StepChannels::Both;
    int repeat = 1; // 0: forever
    CaptureAt capture = CaptureAt::None;

    Duration DwellOf(const Step& step) const { return step.dwell.value_or(dwell); }
};

// Adds the step options (--steps, --sweep, --per-octave, --increment,
// --dwell, --steps-channel, --repeat, --capture) to a parser.
void AddStepOptions(QCommandLineParser& parser);
// Reads them from a parser that has parsed; the shortest dwell taken is
// 50 ms or fadeMs, whichever is longer.
Read<StepRun> ReadStepOptions(const QCommandLineParser& parser, unsigned fadeMs);

// The named step lists.
std::vector<double> NamedSteps(const QString& name);

struct SessionOptions {
    Tone left;
    Tone right;
    bool lockFrequency = false;
    bool lockVolume = false;
    bool start = false;
    std::optional<Duration> duration;
    StepRun steps;
    QString tableFile; // empty: none; "-": each row to standard output
    bool quit = false;
};

// Adds every session option to a parser.
void AddSessionOptions(QCommandLineParser& parser);
// Reads them from a parser that has parsed; a --table file is checked to be
// writable without touching it.
Read<SessionOptions> ReadSessionOptions(const QCommandLineParser& parser, unsigned fadeMs);

} // namespace pellitra
