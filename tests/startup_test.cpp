#include "ui/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CommandLineTest, FadeReachesTheSettingsInEveryForm) {
    struct Case {
        std::vector<std::string> args;
        unsigned fadeMs;
    };
    const Case cases[] = {
        {{}, 10},
        {{"--fade=0"}, 0},
        {{"--fade=50"}, 50},
        {{"--fade", "7"}, 7},
        {{"-fade=3"}, 3},
        {{"--fade=007"}, 7},
        {{"--fade=5", "--fade=20"}, 20},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"pellitra"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        SCOPED_TRACE(words.size() > 1 ? words[1] : "no option");
        const pellitra::CommandLine line =
            pellitra::ReadCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_FALSE(line.exitCode);
        EXPECT_EQ(line.fadeMs, c.fadeMs);
    }
}

} // namespace
