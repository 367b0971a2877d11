/*
 * Turns the command line's session options into one checked SessionOptions value, or into a line
 * that says what was wrong. The Add functions register the options and must run before the parser
 * parses; the Read functions take a parser that has parsed. Numbers with units go through
 * ReadMeasure and counts through WholeNumber, and the callers then test unit and range. A Read<T>
 * carries either a value or a refusal, and the first refusal found is handed up to the caller in
 * place of any partly filled result. Nothing is kept between calls.
 */
#include "ui/session_options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace pellitra {

namespace {

using namespace std::chrono_literals;

// The longest text a frequency or phase box takes from typing.
constexpr qsizetype kLongestTyped = 61;
// The refusal in ReadTone and the help for --left write this limit out as 42, so a change here has
// to reach those texts too.
constexpr double kLevelMaxDb = 42.0;
// Bounds both ends of a --sweep; a frequency in --steps is tested against kMinFrequency alone.
constexpr double kSliderMaxHz = 20000.0;
// The floor for every dwell typed in; a longer fade raises it, see ReadStepOptions.
constexpr Duration kShortestDwell = 50ms;
// From 1 to 20000 Hz is about 14.29 octaves, so this keeps a logarithmic sweep to 1430 points at
// most.
constexpr int kMostStepsAnOctave = 100;

// Option names are kept without their dashes, which the messages add. left, right and both also
// serve as the values of --steps-channel, so renaming one of these options renames that value as
// well.
const QString kLeft = QStringLiteral("left");
const QString kRight = QStringLiteral("right");
const QString kBoth = QStringLiteral("both");
const QString kLock = QStringLiteral("lock");
const QString kStart = QStringLiteral("start");
const QString kDurationOption = QStringLiteral("duration");
const QString kSteps = QStringLiteral("steps");
const QString kSweep = QStringLiteral("sweep");
const QString kPerOctave = QStringLiteral("per-octave");
const QString kIncrement = QStringLiteral("increment");
const QString kDwell = QStringLiteral("dwell");
const QString kStepsChannel = QStringLiteral("steps-channel");
const QString kRepeat = QStringLiteral("repeat");
const QString kCapture = QStringLiteral("capture");
const QString kTable = QStringLiteral("table");
const QString kQuit = QStringLiteral("quit");

// The value is moved into the result, so a long step list handed over with std::move is not
// copied.
template <class T> Read<T> Taken(T value) {
    return {std::move(value), {}};
}

// Builds the line for a refused text; takes completes "--option takes ...". For one part of a
// longer text, whole quotes the rest as well: part "x" of --steps=500,x ends in: not "x" in
// "500,x".
template <class T>
Read<T> Refused(const QString& option, const QString& takes, const QString& text,
                const QString& whole = {}) {
    // All three texts go in with one arg call, so a %1 typed by the user is not taken for a
    // placeholder.
    QString line = QStringLiteral("--%1 takes %2, not \"%3\"").arg(option, takes, text);
    if (!whole.isEmpty() && whole != text)
        line += QStringLiteral(" in \"%1\"").arg(whole);
    return {std::nullopt, line};
}

// A number as a box takes it from typing: digits with at most one full stop,
// then a unit of letters; read the same in every locale.
struct Measure {
    double value = 0;
    QString unit; // lower case
};

// Splits a text into number and unit without judging the unit; "1.5kHz" gives 1.5 and "khz". The
// pattern has no sign, so a value read here is never negative, and callers need no test for that.
// An exponent such as 1e5 does not match either, since no digits may follow the letters.
std::optional<Measure> ReadMeasure(const QString& text) {
    static const QRegularExpression shape(
        QStringLiteral("^(\\d+(?:\\.\\d*)?|\\.\\d+)([a-zA-Z]*)$"));
    const QRegularExpressionMatch match = shape.match(text);
    // The length limit counts the number's characters only, not the unit's.
    if (!match.hasMatch() || match.capturedLength(1) > kLongestTyped)
        return std::nullopt;
    const QByteArray digits = match.captured(1).toLatin1();
    Measure m;
    const char* const end = digits.constData() + digits.size();
    // from_chars ignores the locale, so the full stop stays the decimal separator everywhere. It
    // must use up the digits to the end, or the text is refused.
    const auto [stop, error] = std::from_chars(digits.constData(), end, m.value);
    if (error != std::errc() || stop != end || !std::isfinite(m.value))
        return std::nullopt;
    m.unit = match.captured(2).toLower();
    return m;
}

std::optional<double> AsHertz(const Measure& m) {
    if (m.unit.isEmpty() || m.unit == u"hz")
        return m.value;
    if (m.unit == u"k" || m.unit == u"khz")
        return m.value * 1000.0;
    return std::nullopt;
}

const QString kFrequencyTakes =
    QStringLiteral("a frequency of at least 1 Hz, as 440, 440Hz, 1.5kHz or 1k");

// Reads a count of zero or more; the upper and lower limits are the caller's to test. Empty text,
// trailing characters and numbers too large for an int all give nothing.
std::optional<int> WholeNumber(const QString& text) {
    const QByteArray digits = text.toLatin1();
    const char* const end = digits.constData() + digits.size();
    int n = 0;
    const auto [stop, error] = std::from_chars(digits.constData(), end, n);
    // from_chars accepts a leading minus, so it is ruled out by hand, which refuses "-0" too.
    if (digits.isEmpty() || digits.front() == '-' || error != std::errc() || stop != end)
        return std::nullopt;
    return n;
}

// Lets ReadTime judge the form first, then holds the time to the shortest allowed. With shortest
// at 50 ms, "20ms" is a valid time but is refused here, with the limit named in the message.
Read<Duration> ReadDwell(const QString& option, const QString& text, Duration shortest,
                         const QString& whole = {}) {
    Read<Duration> time = ReadTime(option, text);
    if (time && *time.value < shortest)
        return Refused<Duration>(
            option,
            QStringLiteral("a time of at least %1 ms, as 500ms or 2s")
                .arg(std::chrono::duration_cast<std::chrono::milliseconds>(shortest).count()),
            text, whole);
    return time;
}

// Reads a named list, or frequencies with an optional time after a colon. The steps stay in the
// order given, unrounded and with repeats kept, unlike those of a sweep. A list that is accepted
// holds at least one step, which ReadStepOptions relies on.
Read<std::vector<Step>> ReadStepList(const QString& text, Duration shortest) {
    const QString takes =
        QStringLiteral("frequencies separated by commas, each with its own time if wanted, as "
                       "500,1k:2s,2k, or audiometric, octaves or third-octaves");
    // Names are tried first because they would fail as frequencies; an empty answer means the text
    // is no name and is read as a list.
    if (const std::vector<double> named = NamedSteps(text); !named.empty()) {
        std::vector<Step> steps;
        for (const double hz : named)
            steps.push_back({hz, std::nullopt});
        return Taken(std::move(steps));
    }
    if (text.isEmpty())
        return Refused<std::vector<Step>>(kSteps, takes, text);
    std::vector<Step> steps;
    // An empty part, as after the last comma in "500,", is kept by split and refused by
    // ReadMeasure.
    for (const QString& part : text.split(QLatin1Char(','))) {
        // The first colon divides the part: "1k:2s" gives "1k" and "2s". Anything after a second
        // colon stays in the time and makes it unreadable.
        const qsizetype colon = part.indexOf(QLatin1Char(':'));
        const QString frequency = colon < 0 ? part : part.left(colon);
        const std::optional<Measure> m = ReadMeasure(frequency);
        const std::optional<double> hz = m ? AsHertz(*m) : std::nullopt;
        if (!hz)
            return Refused<std::vector<Step>>(kSteps, takes, part, text);
        // A readable frequency that is too low gets a message about the frequency, not the one
        // about the form of the list.
        if (*hz < kMinFrequency)
            return Refused<std::vector<Step>>(kSteps, kFrequencyTakes, part, text);
        // Without a colon the dwell stays empty, and StepRun::DwellOf then falls back to the run's
        // own.
        Step step{*hz, std::nullopt};
        if (colon >= 0) {
            const Read<Duration> dwell = ReadDwell(kSteps, part.mid(colon + 1), shortest, text);
            if (!dwell)
                return {std::nullopt, dwell.refusal};
            step.dwell = dwell.value;
        }
        steps.push_back(step);
    }
    return Taken(std::move(steps));
}

// Whole hertz, so that no step seams at the block's end; a step that rounds
// to the one before it is played once.
void AddRounded(std::vector<Step>& steps, double hz) {
    // Both sides of the comparison below have been through this rounding, so comparing them
    // exactly is enough to find a repeat.
    const double whole = std::max(kMinFrequency, std::round(hz));
    if (steps.empty() || steps.back().frequencyHz != whole)
        steps.push_back({whole, std::nullopt});
}

// Spaces the steps by equal ratios, up or down. 125 to 8000 Hz is 6 octaves, so 3 an octave gives
// n = 18 intervals and 19 points: 125, 157, 198 and on to 8000. Both ends must be above zero for
// the logarithm.
std::vector<Step> LogSweep(double from, double to, int perOctave) {
    const double octaves = std::abs(std::log2(to / from));
    // The interval count is rounded to a whole number so that the sweep ends on to; the spacing
    // stretches a little to fit. At least one interval avoids a division by zero when both ends
    // are equal, and AddRounded then merges the two points.
    const long n = std::max(1L, std::lround(octaves * perOctave));
    std::vector<Step> steps;
    // The last point is to itself, so the error of pow cannot shift the end before it is rounded.
    for (long i = 0; i <= n; ++i)
        AddRounded(steps, i == n ? to : from * std::pow(to / from, double(i) / double(n)));
    return steps;
}

// Goes from one end towards the other by a fixed number of hertz and always finishes on to, so the
// last gap may be shorter. 100 to 1000 by 400 gives 100, 500, 900, 1000. The increment must be
// above zero or the loop would not end; ReadSweep asks for at least 1.
std::vector<Step> LinearSweep(double from, double to, double increment) {
    const double sign = to >= from ? 1.0 : -1.0;
    std::vector<Step> steps;
    // The sign makes one test serve both directions. A point within 1e-9 Hz of to counts as having
    // arrived, which absorbs the error that builds up in f.
    for (double f = from; sign * (to - f) > 1e-9; f += sign * increment)
        AddRounded(steps, f);
    AddRounded(steps, to);
    return steps;
}

// Checks the two ends first, then how the steps are spaced: --increment for linear, otherwise
// --per-octave or its default of 3.
Read<std::vector<Step>> ReadSweep(const QCommandLineParser& parser) {
    const QString text = parser.value(kSweep);
    const QString takes = QStringLiteral("two frequencies from 1 to 20000 Hz joined by a dash, as "
                                         "20-20k or 8k-125");
    const QStringList ends = text.split(QLatin1Char('-'));
    std::optional<double> hz[2];
    // Unless there are exactly two ends the loop does not run, both values stay empty and the test
    // below refuses the text. An end out of range is emptied for the same reason.
    for (int i = 0; ends.size() == 2 && i < 2; ++i) {
        const std::optional<Measure> m = ReadMeasure(ends[i]);
        hz[i] = m ? AsHertz(*m) : std::nullopt;
        if (hz[i] && (*hz[i] < kMinFrequency || *hz[i] > kSliderMaxHz))
            hz[i].reset();
    }
    if (!hz[0] || !hz[1])
        return Refused<std::vector<Step>>(kSweep, takes, text);
    if (parser.isSet(kPerOctave) && parser.isSet(kIncrement))
        return {std::nullopt, QStringLiteral("--per-octave and --increment make the steps in two "
                                             "ways: give one of them, not both")};
    if (parser.isSet(kIncrement)) {
        const QString inc = parser.value(kIncrement);
        const std::optional<Measure> m = ReadMeasure(inc);
        const std::optional<double> step = m ? AsHertz(*m) : std::nullopt;
        // One hertz is also the grain of AddRounded, so a finer step would only produce repeats.
        if (!step || *step < 1.0)
            return Refused<std::vector<Step>>(
                kIncrement, QStringLiteral("a step of at least 1 Hz, as 100 or 1k"), inc);
        return Taken(LinearSweep(*hz[0], *hz[1], *step));
    }
    int perOctave = 3;
    if (parser.isSet(kPerOctave)) {
        const QString n = parser.value(kPerOctave);
        const std::optional<int> count = WholeNumber(n);
        if (!count || *count < 1 || *count > kMostStepsAnOctave)
            return Refused<std::vector<Step>>(
                kPerOctave,
                QStringLiteral("a whole number of steps from 1 to %1").arg(kMostStepsAnOctave), n);
        perOctave = *count;
    }
    return Taken(LogSweep(*hz[0], *hz[1], perOctave));
}

} // namespace

Read<double> ReadFrequency(const QString& option, const QString& text) {
    const std::optional<Measure> m = ReadMeasure(text);
    const std::optional<double> hz = m ? AsHertz(*m) : std::nullopt;
    if (!hz || *hz < kMinFrequency)
        return Refused<double>(option, kFrequencyTakes, text);
    return Taken(*hz);
}

// Sorts the parts by unit, so their order does not matter: "30dB,440" equals "440,30dB". Parts not
// given stay empty, which ReadSessionOptions needs to tell them from given ones.
Read<Tone> ReadTone(const QString& option, const QString& text) {
    const QString takes =
        QStringLiteral("a tone of up to three parts, as 440,30dB,90deg: a frequency, a level "
                       "in dB and a phase in deg, each at most once");
    const QStringList parts = text.split(QLatin1Char(','));
    if (text.isEmpty() || parts.size() > 3)
        return Refused<Tone>(option, takes, text);
    Tone tone;
    // Each branch first refuses a part of a kind already read, so "440,445" fails instead of the
    // last one winning.
    for (const QString& part : parts) {
        const std::optional<Measure> m = ReadMeasure(part);
        if (!m)
            return Refused<Tone>(option, takes, part, text);
        if (m->unit == u"db") {
            if (tone.levelDb)
                return Refused<Tone>(option, takes, text);
            // Only the upper limit needs a test, since ReadMeasure yields no negative numbers.
            if (m->value > kLevelMaxDb)
                return Refused<Tone>(option, QStringLiteral("a level from 0 to 42 dB, as 30dB"),
                                     part, text);
            tone.levelDb = m->value;
        } else if (m->unit == u"deg") {
            if (tone.phaseDeg)
                return Refused<Tone>(option, takes, text);
            tone.phaseDeg = m->value;
        } else if (const std::optional<double> hz = AsHertz(*m)) {
            if (tone.frequencyHz)
                return Refused<Tone>(option, takes, text);
            if (*hz < kMinFrequency)
                return Refused<Tone>(option, kFrequencyTakes, part, text);
            tone.frequencyHz = *hz;
        } else {
            return Refused<Tone>(option,
                                 QStringLiteral("the units Hz, kHz or k, dB and deg, as "
                                                "440,30dB,90deg"),
                                 part, text);
        }
    }
    return Taken(tone);
}

// Converts to seconds and then to whole microseconds: "1.5" becomes 1500000, "2min" 120000000.
Read<Duration> ReadTime(const QString& option, const QString& text) {
    const QString takes = QStringLiteral("a time above zero, as 1.5 (seconds), 500ms, 10s or 2min");
    const std::optional<Measure> m = ReadMeasure(text);
    // A lone m could mean minutes or milliseconds, so it gets a message of its own. Units arrive
    // in lower case, so "M" ends here as well.
    if (m && m->unit == u"m")
        return {std::nullopt,
                QStringLiteral("--%1 takes min for minutes or ms for milliseconds, not \"%2\"")
                    .arg(option, text)};
    // Stays negative when the text or its unit was not understood, and the range test below then
    // refuses it.
    double seconds = -1;
    if (m && (m->unit.isEmpty() || m->unit == u"s"))
        seconds = m->value;
    else if (m && m->unit == u"ms")
        seconds = m->value / 1000.0;
    else if (m && m->unit == u"min")
        seconds = m->value * 60.0;
    // A year at most: past that the clock's arithmetic is no longer exact.
    const Duration time(std::llround(seconds * 1e6));
    // The rounded time is tested as well as the seconds: "0.0001ms" is above zero but rounds to 0
    // microseconds. The upper limit looks at seconds, so it holds whatever the rounding made of a
    // huge number.
    if (seconds <= 0 || seconds > 366.0 * 24 * 3600 || time <= Duration::zero())
        return Refused<Duration>(option, takes, text);
    return Taken(time);
}

// Names match exactly, case included. An unknown name gives an empty vector, which is how
// ReadStepList knows to read the text as a list.
std::vector<double> NamedSteps(const QString& name) {
    if (name == u"audiometric")
        return {125, 250, 500, 750, 1000, 1500, 2000, 3000, 4000, 6000, 8000};
    if (name == u"octaves")
        return {32, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    if (name == u"third-octaves")
        // The nominal bands; 31.5 is played as 32, a whole number of hertz.
        return {20,   25,   32,   40,   50,   63,    80,    100,   125,  160,  200,
                250,  315,  400,  500,  630,  800,   1000,  1250,  1600, 2000, 2500,
                3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};
    return {};
}

// Every step option takes a value; the third argument is the placeholder shown for it in the help.
void AddStepOptions(QCommandLineParser& parser) {
    const auto add = [&parser](const QString& name, const char* text, const char* value) {
        parser.addOption(
            QCommandLineOption(name, QString::fromUtf8(text), QString::fromLatin1(value)));
    };
    add(kSteps,
        "Play these frequencies one after another, each for the dwell: a list, a frequency "
        "with its own time after a colon, or audiometric, octaves or third-octaves. "
        "Example: --steps=500,1k:2s,2k",
        "LIST");
    add(kSweep,
        "Make the steps from F1 to F2 (1 to 20000 Hz, either way round), 3 an octave, each "
        "rounded to whole hertz. Example: --sweep=125-8k",
        "F1-F2");
    add(kPerOctave, "Steps an octave in a --sweep (default 3). Example: --per-octave=6", "N");
    add(kIncrement, "Linear steps of HZ in a --sweep instead. Example: --increment=500", "HZ");
    add(kDwell,
        "How long each step plays (default 1s; at least 50ms and the fade). Example: "
        "--dwell=500ms",
        "TIME");
    add(kStepsChannel,
        "Which channels step: left, right or both (default); the other keeps its tone. "
        "Example: --steps-channel=left",
        "WHICH");
    add(kRepeat, "Play the steps N times, or forever (default once). Example: --repeat=3", "N");
    add(kCapture,
        "Capture a row into the table at the end of each step's dwell, or hold each step "
        "until Capture is pressed. Example: --capture=press",
        "WHEN");
}

// Makes the steps first, then reads what shapes the run. Options that would have no effect are
// refused, not ignored.
Read<StepRun> ReadStepOptions(const QCommandLineParser& parser, unsigned fadeMs) {
    StepRun run;
    // A fade of 80 ms raises the shortest dwell to 80 ms; one of 20 ms leaves it at 50 ms.
    const Duration shortest = std::max<Duration>(kShortestDwell, std::chrono::milliseconds(fadeMs));
    if (parser.isSet(kSteps) && parser.isSet(kSweep))
        return {std::nullopt, QStringLiteral("--steps and --sweep both make the steps: give one "
                                             "of them, not both")};
    if (parser.isSet(kSteps)) {
        Read<std::vector<Step>> list = ReadStepList(parser.value(kSteps), shortest);
        if (!list)
            return {std::nullopt, list.refusal};
        run.steps = std::move(*list.value);
    } else if (parser.isSet(kSweep)) {
        Read<std::vector<Step>> list = ReadSweep(parser);
        if (!list)
            return {std::nullopt, list.refusal};
        run.steps = std::move(*list.value);
    }
    // Both readers return at least one step on success, so an empty list here means neither
    // --steps nor --sweep was given. That is a valid run without steps, as long as no option that
    // needs them is set.
    if (run.steps.empty()) {
        for (const QString& name :
             {kPerOctave, kIncrement, kDwell, kStepsChannel, kRepeat, kCapture}) {
            if (parser.isSet(name))
                return {std::nullopt,
                        QStringLiteral("--%1 needs steps to work on: give --steps or --sweep")
                            .arg(name)};
        }
        return Taken(std::move(run));
    }
    // Reached only with steps present, so without --sweep they came from --steps, whose
    // frequencies are already fixed.
    if (!parser.isSet(kSweep)) {
        for (const QString& name : {kPerOctave, kIncrement})
            if (parser.isSet(name))
                return {std::nullopt,
                        QStringLiteral("--%1 shapes a --sweep, and there is none").arg(name)};
    }
    if (parser.isSet(kDwell)) {
        const Read<Duration> dwell = ReadDwell(kDwell, parser.value(kDwell), shortest);
        if (!dwell)
            return {std::nullopt, dwell.refusal};
        run.dwell = *dwell.value;
    }
    if (parser.isSet(kStepsChannel)) {
        const QString which = parser.value(kStepsChannel);
        if (which == kBoth)
            run.channels = StepChannels::Both;
        else if (which == kLeft)
            run.channels = StepChannels::Left;
        else if (which == kRight)
            run.channels = StepChannels::Right;
        else
            return Refused<StepRun>(kStepsChannel, QStringLiteral("left, right or both"), which);
    }
    if (parser.isSet(kRepeat)) {
        const QString times = parser.value(kRepeat);
        const std::optional<int> n = WholeNumber(times);
        // Zero stands for forever inside StepRun only; a typed 0 falls through to the refusal.
        if (times == u"forever")
            run.repeat = 0;
        else if (n && *n >= 1)
            run.repeat = *n;
        else
            return Refused<StepRun>(kRepeat, QStringLiteral("a whole number from 1, or forever"),
                                    times);
    }
    if (parser.isSet(kCapture)) {
        const QString when = parser.value(kCapture);
        if (when == u"dwell")
            run.capture = CaptureAt::Dwell;
        else if (when == u"press")
            run.capture = CaptureAt::Press;
        else
            return Refused<StepRun>(kCapture, QStringLiteral("dwell or press"), when);
    }
    return Taken(std::move(run));
}

// A null value name makes a plain switch, as for --start and --quit; otherwise the option expects
// a value.
void AddSessionOptions(QCommandLineParser& parser) {
    const auto add = [&parser](const QString& name, const char* text, const char* value) {
        parser.addOption(
            value ? QCommandLineOption(name, QString::fromUtf8(text), QString::fromLatin1(value))
                  : QCommandLineOption(name, QString::fromUtf8(text)));
    };
    add(kLeft,
        "Open with this tone on the left channel: a frequency, a level from 0 to 42 dB and a "
        "phase in degrees, each as if typed into its box. Example: --left=440,30dB",
        "TONE");
    add(kRight, "The same for the right channel. Example: --right=445,30dB,90deg", "TONE");
    add(kBoth,
        "The same tone on both channels; --left and --right change parts of it. Example: "
        "--both=1k,20dB",
        "TONE");
    add(kLock, "Lock the channels' frequencies, volumes or both. Example: --lock=frequency,volume",
        "WHAT");
    add(kStart,
        "Press Start once the window shows. Without it nothing plays until Start is pressed. "
        "Example: --start",
        nullptr);
    add(kDurationOption,
        "Press Stop this long after Start: 1.5 (seconds), 500ms, 10s or 2min. Example: "
        "--duration=10s",
        "TIME");
    AddStepOptions(parser);
    add(kTable,
        "Write the table to FILE after every capture or clear, as Copy puts it on the "
        "clipboard, a row a line; - writes each row to standard output. Example: "
        "--table=rows.tsv",
        "FILE");
    add(kQuit,
        "End the program once the duration or the steps have run out and the tone has faded "
        "out; a device error then ends it with status 1. Example: --duration=2s --quit",
        nullptr);
}

// Reads tones, locks, times, steps and table in that order, so when several options are wrong the
// earliest in this order is the one reported.
Read<SessionOptions> ReadSessionOptions(const QCommandLineParser& parser, unsigned fadeMs) {
    SessionOptions session;
    const auto tone = [&parser](const QString& name, Tone& into) -> QString {
        if (!parser.isSet(name))
            return {};
        const Read<Tone> read = ReadTone(name, parser.value(name));
        if (!read)
            return read.refusal;
        // Parts given for one channel take the place of those of --both.
        if (read.value->frequencyHz)
            into.frequencyHz = read.value->frequencyHz;
        if (read.value->levelDb)
            into.levelDb = read.value->levelDb;
        if (read.value->phaseDeg)
            into.phaseDeg = read.value->phaseDeg;
        return {};
    };
    // A braced list is evaluated from left to right, so --both fills both channels before --left
    // and --right overwrite single parts. With --both=1k,20dB --left=440 the left channel gets 440
    // Hz at 20 dB and the right 1000 Hz at 20 dB.
    for (const QString& refusal : {tone(kBoth, session.left), tone(kBoth, session.right),
                                   tone(kLeft, session.left), tone(kRight, session.right)})
        if (!refusal.isEmpty())
            return {std::nullopt, refusal};
    if (parser.isSet(kLock)) {
        const QString words = parser.value(kLock);
        // Words may come in either order and may repeat; an empty one, as in "frequency,", is
        // refused.
        for (const QString& word : words.split(QLatin1Char(','))) {
            if (word == u"frequency")
                session.lockFrequency = true;
            else if (word == u"volume")
                session.lockVolume = true;
            else
                return Refused<SessionOptions>(
                    kLock, QStringLiteral("frequency, volume or frequency,volume"), words);
        }
    }
    session.start = parser.isSet(kStart);
    if (parser.isSet(kDurationOption)) {
        const Read<Duration> time = ReadTime(kDurationOption, parser.value(kDurationOption));
        if (!time)
            return {std::nullopt, time.refusal};
        session.duration = time.value;
    }
    Read<StepRun> steps = ReadStepOptions(parser, fadeMs);
    if (!steps)
        return {std::nullopt, steps.refusal};
    session.steps = std::move(*steps.value);
    session.quit = parser.isSet(kQuit);
    // Quitting waits for a run to end, and without a duration or steps there is nothing to run
    // out.
    if (session.quit && !session.duration && session.steps.steps.empty())
        return {std::nullopt, QStringLiteral("--quit ends the program once --duration or the "
                                             "steps have run out: give one of them")};
    if (parser.isSet(kTable)) {
        session.tableFile = parser.value(kTable);
        if (session.tableFile.isEmpty())
            return Refused<SessionOptions>(kTable, QStringLiteral("a file to write, or -"), {});
        if (session.tableFile != u"-") {
            // Opened and given up at once: the file itself is not touched.
            QSaveFile probe(session.tableFile);
            // QSaveFile writes to a temporary file and replaces the target only on commit, so
            // opening it finds a missing folder or a lack of permission now and not at the first
            // capture.
            if (!probe.open(QIODevice::WriteOnly))
                return {std::nullopt, QStringLiteral("--table cannot write \"%1\": %2")
                                          .arg(session.tableFile, probe.errorString())};
            // Without a commit the temporary file is discarded when probe goes out of scope.
            probe.cancelWriting();
        }
    }
    return Taken(std::move(session));
}

} // namespace pellitra
