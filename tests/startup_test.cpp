/*
 * Feeds argument lists to ReadCommandLine and checks the settings, session options or refusal that
 * come back, then checks the line printed when no sound server answers. The command line cases are
 * tables: each row holds the words and the expected result, fields left out take their default,
 * and a loop reads each row under a trace naming it. The sound server case works through the
 * environment instead, setting the variables for each row before it opens the device and asks for
 * the line.
 */
#include "tests/support/scoped_env.h"
#include "ui/command_line.h"
#include "ui/sound_servers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using pellitra::test::ScopedEnv;

namespace {

using namespace std::chrono_literals;

// Puts the program name in front, since argv[0] is not an option. The pointers lead into the
// strings of args, so args must not change between filling argv and the call; it is a copy, so the
// caller's list stays as it was.
pellitra::CommandLine Read(std::vector<std::string> args) {
    args.insert(args.begin(), "pellitra");
    std::vector<char*> argv;
    for (std::string& w : args)
        argv.push_back(w.data());
    return pellitra::ReadCommandLine(static_cast<int>(argv.size()), argv.data());
}

// Makes the trace label for a row: the space goes in only once there is text, so {"--duration",
// "10s"} gives "--duration 10s" and an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args)
        text += (text.empty() ? "" : " ") + a;
    return text;
}

// Covers one and two dashes, a value after "=" or as the next word, and repeated options, where
// the last one wins. Leading zeros do not make a number octal: "016" is 16, not 14.
TEST(CommandLineTest, FadeBitsAndPreciseReachTheSettingsInEveryForm) {
    struct Case {
        std::vector<std::string> args;
        // Has no default, so each row states it; 10 is what a line without --fade yields.
        unsigned fadeMs;
        int bits = 8;
        bool precise = false;
    };
    const Case cases[] = {
        {{}, 10},
        {{"--fade=0"}, 0},
        {{"--fade=50"}, 50},
        {{"--fade", "7"}, 7},
        {{"-fade=3"}, 3},
        {{"--fade=007"}, 7},
        {{"--fade=5", "--fade=20"}, 20},
        {{"--bits=16"}, 10, 16},
        {{"--bits=8"}, 10, 8},
        {{"--bits", "16"}, 10, 16},
        {{"-bits=16"}, 10, 16},
        {{"--bits=016"}, 10, 16},
        {{"--bits=16", "--bits=8"}, 10, 8},
        {{"--fade=0", "--bits=16"}, 0, 16},
        {{"--precise"}, 10, 8, true},
        {{"-precise"}, 10, 8, true},
        {{"--bits=16", "--precise", "--fade=0"}, 0, 16, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"pellitra"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        // Names at most the first two words after the program, so a row with three options is
        // traced by its first two.
        SCOPED_TRACE(words.size() > 1 ? words[1] + (words.size() > 2 ? " " + words[2] : "")
                                      : "no option");
        const pellitra::CommandLine line =
            pellitra::ReadCommandLine(static_cast<int>(argv.size()), argv.data());
        // exitCode tests false when the line was accepted and the program should go on.
        EXPECT_FALSE(line.exitCode);
        EXPECT_EQ(line.fadeMs, c.fadeMs);
        EXPECT_EQ(line.bits, c.bits);
        EXPECT_EQ(line.precise, c.precise);
    }
}

// A tone is frequency, decibels and degrees, and a part that was not given stays unset instead of
// becoming zero. That lets --right=90deg add a phase to the 1000 Hz and 20 dB that --both gave.
TEST(CommandLineTest, TonesLocksAndTimesAsGiven) {
    using pellitra::Tone;
    struct Case {
        std::vector<std::string> args;
        Tone left;
        Tone right;
        bool lockFrequency = false;
        bool lockVolume = false;
        std::optional<pellitra::Duration> duration = std::nullopt;
    };
    // Parts are told apart by their units, so "90deg,1.5kHz" may come in either order. Units
    // ignore case, so 0.25MS is 250 microseconds, and a bare --duration=1.5 counts seconds.
    // Degrees are kept as typed: 720 is not folded to 0.
    const Case cases[] = {
        {{}, {}, {}},
        {{"--left=440,30dB", "--right=445,30dB,90deg"},
         {440.0, 30.0, std::nullopt},
         {445.0, 30.0, 90.0}},
        {{"--left", "90deg,1.5kHz"}, {1500.0, std::nullopt, 90.0}, {}},
        {{"--right=1k"}, {}, {1000.0, std::nullopt, std::nullopt}},
        {{"--right=440Hz,0dB,720deg"}, {}, {440.0, 0.0, 720.0}},
        {{"--left=1000.5"}, {1000.5, std::nullopt, std::nullopt}, {}},
        {{"--left=.5k,42dB"}, {500.0, 42.0, std::nullopt}, {}},
        {{"--both=1k,20dB", "--right=90deg"}, {1000.0, 20.0, std::nullopt}, {1000.0, 20.0, 90.0}},
        {{"--both=1k", "--left=500"},
         {500.0, std::nullopt, std::nullopt},
         {1000.0, std::nullopt, std::nullopt}},
        {{"--left=440", "--left=220"}, {220.0, std::nullopt, std::nullopt}, {}},
        {{"--lock=frequency"}, {}, {}, true, false},
        {{"--lock=volume"}, {}, {}, false, true},
        {{"--lock=frequency,volume"}, {}, {}, true, true},
        {{"--duration=1.5"}, {}, {}, false, false, 1500ms},
        {{"--duration=500ms"}, {}, {}, false, false, 500ms},
        {{"--duration", "10s"}, {}, {}, false, false, 10s},
        {{"--duration=2min"}, {}, {}, false, false, 120s},
        {{"--duration=0.25MS"}, {}, {}, false, false, 250us},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        const pellitra::CommandLine line = Read(c.args);
        // Stops the whole test at the first refused row and prints the refusal, since the fields
        // compared below would mean nothing.
        ASSERT_FALSE(line.exitCode) << line.refusal.toStdString();
        EXPECT_EQ(line.session.left, c.left);
        EXPECT_EQ(line.session.right, c.right);
        EXPECT_EQ(line.session.lockFrequency, c.lockFrequency);
        EXPECT_EQ(line.session.lockVolume, c.lockVolume);
        EXPECT_EQ(line.session.duration, c.duration);
        // No row asks for --start, so this holds for each of them; the option itself is checked
        // after the loop.
        EXPECT_FALSE(line.session.start);
    }
    EXPECT_TRUE(Read({"--start"}).session.start);
    // --quit is paired with a duration because on its own it is refused: there would be nothing to
    // end the program.
    EXPECT_TRUE(Read({"--duration=1s", "--quit"}).session.quit);
}

// Checks that named lists, typed lists and sweeps all come out as the same plain list of steps,
// with a dwell worked out for each.
TEST(CommandLineTest, StepListsAsGiven) {
    using pellitra::CaptureAt;
    using pellitra::StepChannels;
    struct Case {
        std::vector<std::string> args;
        std::vector<double> hz;
        std::vector<pellitra::Duration> dwells; // each step's
        StepChannels channels = StepChannels::Both;
        // 0 stands for --repeat=forever, which is why a typed 0 is refused.
        int repeat = 1;
        CaptureAt capture = CaptureAt::None;
    };
    const std::vector<double> third = {20,   25,   32,   40,    50,    63,    80,   100,
                                       125,  160,  200,  250,   315,   400,   500,  630,
                                       800,  1000, 1250, 1600,  2000,  2500,  3150, 4000,
                                       5000, 6300, 8000, 10000, 12500, 16000, 20000};
    // Three an octave multiplies by the cube root of 2: 1000, 1259.9, 1587.4 and 2000, rounded to
    // whole hertz. Steps that round to the same hertz are merged, so twelve an octave from 1 to 2
    // leaves just 1 and 2. An increment that misses the far end still adds it, as in 900 then
    // 1000, while one that lands on it, as 450 down to 100, does not repeat it.
    const Case cases[] = {
        {{"--steps=500,1000,2000", "--dwell=500ms"}, {500, 1000, 2000}, {500ms, 500ms, 500ms}},
        {{"--steps=500,1k:2s,2kHz"}, {500, 1000, 2000}, {1s, 2s, 1s}},
        {{"--steps=audiometric"},
         {125, 250, 500, 750, 1000, 1500, 2000, 3000, 4000, 6000, 8000},
         std::vector<pellitra::Duration>(11, 1s)},
        {{"--steps=octaves", "--dwell=2s"},
         {32, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000},
         std::vector<pellitra::Duration>(10, 2s)},
        {{"--steps=third-octaves"}, third, std::vector<pellitra::Duration>(31, 1s)},
        // Both ends, three an octave, whole hertz, either way round.
        {{"--sweep=1k-2k"}, {1000, 1260, 1587, 2000}, std::vector<pellitra::Duration>(4, 1s)},
        {{"--sweep=2k-1k"}, {2000, 1587, 1260, 1000}, std::vector<pellitra::Duration>(4, 1s)},
        {{"--sweep=1k-4k", "--per-octave=1"},
         {1000, 2000, 4000},
         std::vector<pellitra::Duration>(3, 1s)},
        {{"--sweep=1-2", "--per-octave=12"}, {1, 2}, std::vector<pellitra::Duration>(2, 1s)},
        {{"--sweep=100-1000", "--increment=400"},
         {100, 500, 900, 1000},
         std::vector<pellitra::Duration>(4, 1s)},
        {{"--sweep=1000-100", "--increment=450"},
         {1000, 550, 100},
         std::vector<pellitra::Duration>(3, 1s)},
        {{"--sweep=440-440"}, {440}, {1s}},
        {{"--steps=1k", "--steps-channel=left", "--repeat=3", "--capture=dwell"},
         {1000},
         {1s},
         StepChannels::Left,
         3,
         CaptureAt::Dwell},
        {{"--steps=1k", "--steps-channel=right", "--repeat=forever", "--capture=press"},
         {1000},
         {1s},
         StepChannels::Right,
         0,
         CaptureAt::Press},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        const pellitra::CommandLine line = Read(c.args);
        ASSERT_FALSE(line.exitCode) << line.refusal.toStdString();
        const pellitra::StepRun& run = line.session.steps;
        std::vector<double> hz;
        std::vector<pellitra::Duration> dwells;
        for (const pellitra::Step& step : run.steps) {
            hz.push_back(step.frequencyHz);
            // DwellOf gives the step's own time where it has one and the run's otherwise, so
            // "500,1k:2s,2kHz" yields 1 s, 2 s, 1 s.
            dwells.push_back(run.DwellOf(step));
        }
        EXPECT_EQ(hz, c.hz);
        EXPECT_EQ(dwells, c.dwells);
        EXPECT_EQ(run.channels, c.channels);
        EXPECT_EQ(run.repeat, c.repeat);
        EXPECT_EQ(run.capture, c.capture);
    }
}

// Each refusal must come with exit code 2 and open with the option at fault, or with both options
// where two do not go together.
TEST(CommandLineTest, RefusedValuesNameTheOptionAndWhatItTakes) {
    struct Case {
        std::vector<std::string> args;
        // Only the start is given, so the rest of a message can be reworded without touching the
        // row. A row that spells out more also pins the quoted value.
        std::string line; // the line's start
    };
    // Several rows sit just outside a limit: 0.9999 Hz must not round up to 1, 0.0005kHz is
    // measured as 0.5 Hz after its unit is applied, and 49ms is one short of the least dwell. "5m"
    // is refused because it could mean minutes or milliseconds.
    const Case cases[] = {
        {{"--left=440,50dB"},
         "--left takes a level from 0 to 42 dB, as 30dB, not \"50dB\" in \"440,50dB\""},
        {{"--right=440,30"}, "--right takes a tone of up to three parts"},
        {{"--both="}, "--both takes a tone of up to three parts"},
        {{"--left=440,30dB,90deg,1"}, "--left takes a tone of up to three parts"},
        {{"--left=0"}, "--left takes a frequency of at least 1 Hz"},
        {{"--left=0.9999"}, "--left takes a frequency of at least 1 Hz"},
        {{"--left=0.0005kHz,30dB"},
         "--left takes a frequency of at least 1 Hz, as 440, 440Hz, 1.5kHz or 1k, not "
         "\"0.0005kHz\""},
        {{"--left=-440"}, "--left takes a tone of up to three parts"},
        {{"--left=440x"}, "--left takes the units Hz, kHz or k, dB and deg"},
        {{"--left=1,5"}, "--left takes a tone of up to three parts"},
        {{"--left=-90deg"}, "--left takes a tone of up to three parts"},
        {{"--left=1e3"}, "--left takes a tone of up to three parts"},
        {{"--left=" + std::string(62, '1')}, "--left takes a tone of up to three parts"},
        {{"--duration=0"}, "--duration takes a time above zero"},
        {{"--duration=-1s"}, "--duration takes a time above zero"},
        {{"--duration=5m"}, "--duration takes min for minutes or ms for milliseconds, not \"5m\""},
        {{"--duration=5h"}, "--duration takes a time above zero"},
        {{"--steps="}, "--steps takes frequencies separated by commas"},
        {{"--steps=quarter-tones"}, "--steps takes frequencies separated by commas"},
        {{"--steps=500,,1000"}, "--steps takes frequencies separated by commas"},
        {{"--steps=0.5,1000"}, "--steps takes a frequency of at least 1 Hz"},
        {{"--steps=1k:10ms"}, "--steps takes a time of at least 50 ms"},
        {{"--steps=1k", "--dwell=49ms"}, "--dwell takes a time of at least 50 ms"},
        {{"--steps=1k", "--dwell=2m"}, "--dwell takes min for minutes"},
        {{"--sweep=0-100"}, "--sweep takes two frequencies from 1 to 20000 Hz"},
        {{"--sweep=100-25k"}, "--sweep takes two frequencies from 1 to 20000 Hz"},
        {{"--sweep=100"}, "--sweep takes two frequencies from 1 to 20000 Hz"},
        {{"--sweep=1k-2k", "--per-octave=3", "--increment=100"}, "--per-octave and --increment"},
        {{"--sweep=1k-2k", "--per-octave=0"}, "--per-octave takes a whole number of steps"},
        {{"--sweep=1k-2k", "--increment=0"}, "--increment takes a step of at least 1 Hz"},
        {{"--steps=1k", "--sweep=1k-2k"}, "--steps and --sweep"},
        {{"--steps=1k", "--per-octave=3"}, "--per-octave shapes a --sweep"},
        {{"--quit"}, "--quit ends the program once --duration or the steps"},
        {{"--capture=dwell"}, "--capture needs steps"},
        {{"--dwell=1s"}, "--dwell needs steps"},
        {{"--steps=1k", "--capture=later"}, "--capture takes dwell or press"},
        {{"--steps=1k", "--steps-channel=centre"}, "--steps-channel takes left, right or both"},
        {{"--lock=phase"}, "--lock takes frequency, volume"},
        {{"--lock=frequency,"}, "--lock takes frequency, volume"},
        {{"--steps=1k", "--repeat=0"}, "--repeat takes a whole number from 1, or forever"},
        {{"--steps=1k", "--repeat=1.5"}, "--repeat takes a whole number from 1, or forever"},
        {{"--table=/dev/null/rows.tsv"}, "--table cannot write \"/dev/null/rows.tsv\""},
        {{"--table="}, "--table takes a file to write, or -"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        const pellitra::CommandLine line = Read(c.args);
        EXPECT_EQ(line.exitCode, 2);
        // Cuts the refusal to the length of the expected text before comparing. That text is plain
        // ASCII, so its byte count is also its count of characters. A refusal shorter than
        // expected is left whole and so fails the comparison.
        EXPECT_EQ(line.refusal.left(static_cast<qsizetype>(c.line.size())).toStdString(), c.line)
            << line.refusal.toStdString();
    }
}

// Reading the line must find out whether the file can be written without changing it, creating it
// or leaving a trial file next to it.
TEST(CommandLineTest, TableFileIsCheckedWithoutBeingTouched) {
    // A writable array, because mkdtemp replaces the X's in place with the name it made.
    char made[] = "/tmp/pellitra-table.XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string dir = made;
    const std::string kept = dir + "/kept.tsv";
    {
        std::FILE* f = std::fopen(kept.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("1\t1000\n", f);
        std::fclose(f);
    }
    // Tries an existing file, one that does not exist yet, and "-", which must come through
    // unchanged.
    for (const std::string& file : {kept, dir + "/new.tsv", std::string("-")}) {
        const pellitra::CommandLine line = Read({"--table=" + file});
        EXPECT_FALSE(line.exitCode) << line.refusal.toStdString();
        EXPECT_EQ(line.session.tableFile.toStdString(), file);
    }
    // One digit, a tab, four digits and a newline make the 7 bytes written above; truncating or
    // appending would change the size.
    EXPECT_EQ(std::filesystem::file_size(kept), 7u) << "an existing file is left as it was";
    EXPECT_FALSE(std::filesystem::exists(dir + "/new.tsv"));
    // The count is 1 for kept.tsv alone, so a leftover under any other name shows up too.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1)
        << "no file is left behind";
    std::filesystem::remove_all(dir);
}

// Opens the device as the program does, with no server anywhere it looks,
// and reads the line that start-up prints then.
TEST(SoundServersTest, NamesWhatTheOpenTriedForEachShapeOfServer) {
    char made[] = "/tmp/pellitra-runtime.XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string runtime = made;
    // Nothing the client libraries read besides what each case sets: no
    // client.conf, no X display to publish a server, no PipeWire settings.
    const ScopedEnv config("PULSE_CLIENTCONFIG", "/dev/null");
    // A null value means the variable is not set, which differs from set but empty: the rows below
    // expect different lines for the two.
    const ScopedEnv display("DISPLAY", nullptr);
    const ScopedEnv pulseRuntime("PULSE_RUNTIME_PATH", nullptr);
    const ScopedEnv remote("PIPEWIRE_REMOTE", nullptr);
    const ScopedEnv pipeWireRuntime("PIPEWIRE_RUNTIME_DIR", nullptr);
    const ScopedEnv profile("USERPROFILE", nullptr);
    // Where libpulse keeps its runtime folder when XDG_RUNTIME_DIR is not set.
    const ScopedEnv home("HOME", runtime.c_str());
    struct Case {
        const char* what;
        std::optional<std::string> pulseServer; // none: not set
        // Whether XDG_RUNTIME_DIR points at the temporary folder or is not set at all.
        bool runtimeSet;
        std::string want;
    };
    // This folder is never created, so no socket can be found in it.
    const std::string beside = runtime + "/elsewhere";
    // The PipeWire place follows from PULSE_SERVER. When that is not set or empty, PipeWire's own
    // default places are named; when it ends in /pulse/native, that ending gives way to
    // /pipewire-0 in the same folder; any other address leaves PipeWire untried.
    const Case cases[] = {
        {"not set: where each library looks by default", std::nullopt, true,
         "no sound server answered (PulseAudio at unix:" + runtime +
             "/pulse/native or unix:/var/run/pulse/native, PipeWire at " + runtime +
             "/pipewire-0 or /run/pipewire/pipewire-0)"},
        {"unix:<dir>/pulse/native: PipeWire's socket beside it", "unix:" + beside + "/pulse/native",
         true,
         "no sound server answered (PulseAudio at unix:" + beside + "/pulse/native, PipeWire at " +
             beside + "/pipewire-0)"},
        {"tcp: no PipeWire socket goes with it", "tcp:127.0.0.1:1", true,
         "no sound server answered (PulseAudio at tcp:127.0.0.1:1; PipeWire not tried)"},
        {"a unix path of another shape", "unix:" + runtime + "/sound", true,
         "no sound server answered (PulseAudio at unix:" + runtime + "/sound; PipeWire not tried)"},
        {"set but empty: libpulse tries nothing", "", true,
         "no sound server answered (PulseAudio not tried, PipeWire at " + runtime +
             "/pipewire-0 or /run/pipewire/pipewire-0)"},
        {"not set, and no runtime folder", std::nullopt, false,
         "no sound server answered (PulseAudio at unix:/var/run/pulse/native, PipeWire at "
         "/run/pipewire/pipewire-0; XDG_RUNTIME_DIR is not set)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both variables must be in place before the open, and they are set anew for each row.
        const ScopedEnv server("PULSE_SERVER", c.pulseServer ? c.pulseServer->c_str() : nullptr);
        const ScopedEnv xdg("XDG_RUNTIME_DIR", c.runtimeSet ? runtime.c_str() : nullptr);
        // PCM, two channels of 8 bits at 44100 Hz: a frame is 2 bytes, so a second is 88200 bytes.
        const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 88200, 2, 8, 0};
        HWAVEOUT device = nullptr;
        // The open has to fail here; if a server did answer, the line checked next would not
        // apply, so the test stops.
        ASSERT_NE(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL),
                  MMSYSERR_NOERROR);
        EXPECT_EQ(pellitra::NoSoundServerLine(), c.want);
    }
    // libpulse linked its folder in /tmp from HOME when it had no runtime folder.
    std::error_code ignored;
    // Must run before the runtime folder is removed, because the links in it are what lead to the
    // folders in /tmp. With the error code passed in, a missing directory gives an empty loop
    // instead of an exception.
    for (const auto& entry :
         std::filesystem::directory_iterator(runtime + "/.config/pulse", ignored))
        if (entry.is_symlink())
            std::filesystem::remove_all(std::filesystem::read_symlink(entry.path()), ignored);
    std::filesystem::remove_all(runtime, ignored);
}

} // namespace
