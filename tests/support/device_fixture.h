#pragma once

#include "audio/device.h"
#include "platform/failpoint.h"
#include "synth/buffer.h"
#include "tests/support/tone.h"

#include <gtest/gtest.h>

namespace pellitra::test {

// The device against the private server, and nothing left armed or open
// after a case. The walks compare every byte from byte 0 on, so it is the
// bare device, unramped, but where a case asks for the ramp.
class BareDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        PELLITRA_NEEDS_TEST_SERVER();
        waveOutSetFade(0);
    }
    void TearDown() override {
        waveOutSetFade(kDefaultFadeMs);
        pellitra::failpoint::Clear();
        if (buf)
            CloseDevice();
    }
};

} // namespace pellitra::test
