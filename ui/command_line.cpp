/*
 * Turns the program's arguments into a CommandLine, or answers them on the spot and sets exitCode,
 * on which main returns at once. The options are declared first, Qt's own among them, then parsed
 * in one go; help and version are answered before stray arguments and option values are checked. A
 * value that fails its check leaves through Refused. The exit code is 0 for an answered question
 * and 2 for a mistake.
 */
#include "ui/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <charconv>
#include <cstdio>
#include <system_error>

namespace pellitra {

namespace {

// The options QApplication takes for itself, with its platform plugins'
// (-display and the X11 ones): accepted here so that Qt gets them.
constexpr const char* kQtValueOptions[] = {"platform",
                                           "platformpluginpath",
                                           "platformtheme",
                                           "plugin",
                                           "qwindowgeometry",
                                           "qwindowicon",
                                           "qwindowtitle",
                                           "session",
                                           "style",
                                           "stylesheet",
                                           "display",
                                           "geometry",
                                           "title",
                                           "name",
                                           "visual",
                                           "ncols",
                                           "qmljsdebugger",
                                           "fn",
                                           "font",
                                           "bg",
                                           "background",
                                           "fg",
                                           "foreground",
                                           "btn",
                                           "button",
                                           "im",
                                           "inputstyle"};
// These take no value. An option in the wrong list breaks the parsing: were style here, the fusion
// of -style fusion would be left over as an unexpected argument.
constexpr const char* kQtFlagOptions[] = {"reverse", "widgetcount", "nograb",     "dograb",
                                          "sync",    "cmap",        "testability"};

// The option as it was typed, dashes and all, for the error message.
QString AsTyped(const QStringList& arguments, const QString& name) {
    // The parser reports names without dashes, so the argument is looked up again: for the name
    // foo, --foo=3 is stripped to foo=3, cut at the equals sign to foo, matches, and comes back as
    // --foo.
    for (const QString& a : arguments) {
        QString bare = a;
        while (bare.startsWith(QLatin1Char('-')))
            bare.remove(0, 1);
        if (a.startsWith(QLatin1Char('-')) && bare.section(QLatin1Char('='), 0, 0) == name)
            return a.section(QLatin1Char('='), 0, 0);
    }
    return QStringLiteral("-") + name;
}

// Shared by the declarations and the lookups: the parser only warns at run time about a name it
// does not know.
const QString kFade = QStringLiteral("fade");
const QString kBits = QStringLiteral("bits");
const QString kPrecise = QStringLiteral("precise");

// Digits only: no sign, no spaces, no fraction.
std::optional<unsigned> WholeNumber(const QString& text) {
    // Kept in a variable, as the pointers below point into it.
    const QByteArray digits = text.toLatin1();
    const char* const end = digits.constData() + digits.size();
    unsigned n = 0;
    const auto [stop, error] = std::from_chars(digits.constData(), end, n);
    // The whole text must be used up: 20 gives 20, 20ms stops at the m, and a number too large for
    // unsigned sets error; the last two give none.
    if (digits.isEmpty() || error != std::errc() || stop != end)
        return std::nullopt;
    return n;
}

// An option's value refused: one line that names it, and the program ends.
CommandLine Refused(const QString& line) {
    std::fprintf(stderr, "pellitra: %s\n", qPrintable(line));
    // Starts afresh, so that values accepted before the refusal are not passed on.
    CommandLine result;
    result.exitCode = 2;
    result.refusal = line;
    return result;
}

} // namespace

CommandLine ReadCommandLine(int argc, char* argv[]) {
    CommandLine result;
    // Needed for arguments(). It lives only in this function, as Qt allows one application object
    // at a time and main creates the QApplication after the return.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pellitra"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PELLITRA_VERSION));
    QCommandLineParser parser;
    // Qt's options are single-dash words: -style fusion, not -s -t -y -l -e.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Two-channel sine tone generator: one tone on the left channel, another "
                       "on the right."));
    // Declares --help and --help-all. As parse() is used below and not process(), Qt does not
    // print or exit by itself, and the blocks further down give the answers.
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(
        kFade,
        QStringLiteral(
            "Fade the tone in at Start and out at Stop, and glide into each change "
            "while playing, over MS milliseconds, 0 to %1 (default %2). 0 starts on "
            "the block's first sample, changes at one sample and cuts at Stop. Example: --fade=20")
            .arg(kMaxFadeMs)
            .arg(kDefaultFadeMs),
        QStringLiteral("MS")));
    parser.addOption(QCommandLineOption(
        kBits,
        QStringLiteral("Play samples of BITS bits, 8 or 16 (default 8). 16 bits play the same "
                       "tones without the staircase of 8 bits at low levels: a noise floor near "
                       "-96 dBFS instead of -48. Example: --bits=16"),
        QStringLiteral("BITS")));
    parser.addOption(QCommandLineOption(
        kPrecise,
        QStringLiteral("Compute the tones with pi itself instead of 3.1416, both channels at the "
                       "same instant of each frame instead of the right one half a sample later, "
                       "and each sample rounded to the nearest step instead of cut. A whole-hertz "
                       "tone then loops without the seam once a second (at 1 kHz sidebands 1 Hz "
                       "away at -52.6 dBc without it), the phase between the channels is the one "
                       "set (90 degrees typed at 1 kHz: 94.08 without it), and at 16 bits the "
                       "largest harmonic falls from -97.9 to -114.1 dBc at level 63. A typed "
                       "fractional frequency still seams once a second. Example: --precise")));
    // Must come before parse(); ReadSessionOptions gets the values from the same parser near the
    // end.
    pellitra::AddSessionOptions(parser);
    for (const char* name : kQtValueOptions) {
        QCommandLineOption option(QString::fromLatin1(name));
        // The value name is what makes the option take a value, so the word after -style is read
        // as its value.
        option.setValueName(QStringLiteral("value"));
        // Kept out of helpText(); --help-all prints these names itself.
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : kQtFlagOptions) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    const QStringList arguments = QCoreApplication::arguments();
    if (!parser.parse(arguments)) {
        // An unknown name gets its own message, as typed; other failures, such as a missing value,
        // use the parser's text.
        const QStringList unknown = parser.unknownOptionNames();
        const QString text = unknown.isEmpty() ? parser.errorText()
                                               : QStringLiteral("unknown option '%1'")
                                                     .arg(AsTyped(arguments, unknown.constFirst()));
        std::fprintf(stderr, "pellitra: %s\nTry 'pellitra --help' for more information.\n",
                     qPrintable(text));
        result.exitCode = 2;
        return result;
    }
    // This and the next two answers come before the checks below, so --help --bits=9 prints the
    // help and ends with 0; an unknown option beside --help has already ended with 2.
    if (parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        std::fputs("\nQt options, passed to every Qt program:\n", stdout);
        for (const char* name : kQtValueOptions)
            std::printf("  -%s <value>\n", name);
        for (const char* name : kQtFlagOptions)
            std::printf("  -%s\n", name);
        result.exitCode = 0;
        return result;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        result.exitCode = 0;
        return result;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("pellitra %s\n", PELLITRA_VERSION);
        result.exitCode = 0;
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "pellitra: unexpected argument '%s'\n",
                     qPrintable(parser.positionalArguments().constFirst()));
        result.exitCode = 2;
        return result;
    }
    if (parser.isSet(kFade)) {
        // A repeated option counts with its last value: --fade=10 --fade=30 gives 30.
        const QString text = parser.value(kFade);
        const std::optional<unsigned> ms = WholeNumber(text);
        // The number is unsigned, so only the upper end needs a test. In the message the typed
        // text is put in last: a %1 inside it is then not taken for a place to fill.
        if (!ms || *ms > kMaxFadeMs)
            return Refused(QStringLiteral("--fade takes a whole number of milliseconds from 0 to "
                                          "%1, not \"%2\"")
                               .arg(kMaxFadeMs)
                               .arg(text));
        result.fadeMs = *ms;
    }
    if (parser.isSet(kBits)) {
        const QString text = parser.value(kBits);
        const std::optional<unsigned> bits = WholeNumber(text);
        // Just the two sizes pass; 12 or 24 is refused like a text that is no number.
        if (!bits || (*bits != kBitsPerSample && *bits != kBitsPerSample16))
            return Refused(QStringLiteral("--bits takes %1 or %2, not \"%3\"")
                               .arg(kBitsPerSample)
                               .arg(kBitsPerSample16)
                               .arg(text));
        result.bits = static_cast<int>(*bits);
    }
    // Comes after --fade, as it is handed the fade time in force, given or default.
    Read<SessionOptions> session = ReadSessionOptions(parser, result.fadeMs);
    if (!session)
        return Refused(session.refusal);
    result.session = std::move(*session.value);
    result.precise = parser.isSet(kPrecise);
    // Copies for main's display check, empty when not given; QApplication reads the options from
    // argv itself.
    result.platform = parser.value(QStringLiteral("platform"));
    result.display = parser.value(QStringLiteral("display"));
    return result;
}

} // namespace pellitra
