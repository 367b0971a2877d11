#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DeviceSettings;

namespace pellitra::test {

// True when the test command's private server is there to talk to.
bool HaveTestServer();

// True when that server is PipeWire (pipewire-pulse answering the PulseAudio
// protocol beside it), false on PulseAudio.
bool OnPipeWire();

// Skips the test, from its body or set-up, when there is no private server.
#define PELLITRA_NEEDS_TEST_SERVER()                                                               \
    do {                                                                                           \
        if (!::pellitra::test::HaveTestServer())                                                   \
            GTEST_SKIP() << "needs the private server of scripts/sound-server.sh";                 \
    } while (false)

// Prepares the device as given, fills both channels with the tone and
// starts it: the first status that is not "0", or "0".
std::string StartTone(const DeviceSettings& device, double frequency = 1000, int amplitude = 63);

void SleepMs(int milliseconds);

// The block as the program fills it for two tones of one amplitude, the
// right one's phase in degrees.
std::vector<unsigned char> StereoBlock(double leftHz, double rightHz, int amplitude,
                                       double rightDegrees = 0);
// The same tones' 16-bit block, as a device opened at 16 bits plays them.
std::vector<std::int16_t> StereoBlock16(double leftHz, double rightHz, int amplitude,
                                        double rightDegrees = 0);

} // namespace pellitra::test
