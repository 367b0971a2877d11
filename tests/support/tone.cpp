/*
 * Builds test tones in two ways: as blocks returned to the caller for comparison, or played
 * through the program's own device calls. Environment variables tell the tests whether a private
 * server is there and of which kind.
 */
#include "tests/support/tone.h"

#include "audio/device.h"
#include "synth/buffer.h"
#include "synth/units.h"

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace pellitra::test {

std::vector<unsigned char> StereoBlock(double leftHz, double rightHz, int amplitude,
                                       double rightDegrees) {
    std::vector<unsigned char> block(kBufferSize);
    FillChannel(block, Channel::Left, leftHz, 0, amplitude);
    // The phase goes in as radians: 90 degrees becomes kPi / 2.
    FillChannel(block, Channel::Right, rightHz, rightDegrees / 180.0 * kPi, amplitude);
    return block;
}

std::vector<std::int16_t> StereoBlock16(double leftHz, double rightHz, int amplitude,
                                        double rightDegrees) {
    // FillChannel takes the 8-bit block as well, though only the 16-bit one is returned.
    std::vector<unsigned char> block(kBufferSize);
    std::vector<std::int16_t> block16(kBlockSamples);
    FillChannel(block, Channel::Left, leftHz, 0, amplitude, block16);
    FillChannel(block, Channel::Right, rightHz, rightDegrees / 180.0 * kPi, amplitude, block16);
    return block16;
}

bool HaveTestServer() {
    // Only presence counts: a variable set to nothing still gives true.
    return std::getenv("PELLITRA_TEST_SINK") != nullptr;
}

bool OnPipeWire() {
    const char* kind = std::getenv("PELLITRA_TEST_SERVER");
    return kind != nullptr && std::string_view(kind) == "pipewire";
}

std::string StartTone(const DeviceSettings& device, double frequency, int amplitude) {
    // On any status but "0" nothing is filled or started, and the caller gets that status.
    if (std::string status = PrepareDevice(device); status != "0")
        return status;
    pellitra::FillChannel(pellitra::Channel::Left, frequency, 0, amplitude);
    pellitra::FillChannel(pellitra::Channel::Right, frequency, 0, amplitude);
    return GenFreq();
}

void SleepMs(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace pellitra::test
