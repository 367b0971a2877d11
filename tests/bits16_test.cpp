// The device at 16 bits: what the device functions open and make, and what
// the 16-bit sink gets.
#include "audio/device.h"
#include "synth/buffer.h"
#include "tests/support/device_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace pellitra::test;
using pellitra::Channel;

namespace {

class Bits16Test : public BareDeviceTest {
protected:
    void SetUp() override {
        BareDeviceTest::SetUp();
        SetSampleBits(16);
    }
    void TearDown() override {
        BareDeviceTest::TearDown();
        SetSampleBits(8);
    }
};

void ExpectFormat(const WAVEFORMATEX& f, std::uint16_t channels, std::uint16_t bits) {
    const std::uint16_t align = channels * bits / 8;
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.nChannels, channels);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.nAvgBytesPerSec, 44100u * align);
    EXPECT_EQ(f.nBlockAlign, align);
    EXPECT_EQ(f.wBitsPerSample, bits);
}

// Each sample size opens its record and plays its own block through the one
// header; the 16-bit block exists at 16 bits alone, beside buf.
TEST_F(Bits16Test, EachSizeOpensItsRecordAndPlaysItsBlock) {
    struct Case {
        int bits;
        DWORD length;
    };
    for (const Case c : {Case{16, 176400}, Case{8, 88200}}) {
        SCOPED_TRACE(c.bits);
        SetSampleBits(c.bits);
        ASSERT_EQ(PrepareDevice(), "0");
        WaveOutStats stats;
        EXPECT_EQ(waveOutGetStats(ghwo, &stats), MMSYSERR_NOERROR);
        ExpectFormat(stats.format, 2, static_cast<std::uint16_t>(c.bits));
        ASSERT_TRUE(buf);
        EXPECT_EQ(static_cast<bool>(buf16), c.bits == 16);
        const char* played = c.bits == 16 ? reinterpret_cast<char*>(buf16.get())
                                          : reinterpret_cast<char*>(buf.get());
        EXPECT_EQ(pwh.lpData, played);
        EXPECT_EQ(pwh.dwBufferLength, c.length);
        EXPECT_EQ(pwh.dwFlags, 14u);
        EXPECT_EQ(pwh.dwLoops, 0xFFFFFFFFu);
        pellitra::FillChannel(Channel::Left, 1000, 0, 126);
        EXPECT_EQ(buf[0], 253) << "the 8-bit block is filled as ever";
        if (buf16) {
            EXPECT_EQ(buf16[0], 32256);
        }
        EXPECT_EQ(GenFreq(), "0");
        EXPECT_EQ(StopGen(), "0");
        EXPECT_EQ(CloseDevice(), "0");
        EXPECT_FALSE(buf);
        EXPECT_FALSE(buf16);
    }
}

TEST_F(Bits16Test, WaveOutOpensSixteenBitMonoToo) {
    const WAVEFORMATEX mono{WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0};
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(waveOutOpen(&hwo, WAVE_MAPPER, &mono, 0, 0, 0), MMSYSERR_NOERROR);
    WaveOutStats stats;
    EXPECT_EQ(waveOutGetStats(hwo, &stats), MMSYSERR_NOERROR);
    ExpectFormat(stats.format, 1, 16);
    EXPECT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
}

} // namespace
