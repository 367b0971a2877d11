#include "platform/failpoint.h"

#include <atomic>

namespace pellitra::failpoint {

namespace {

// One bit per call; the device calls can come from any thread.
std::atomic<unsigned> armed{0};

constexpr unsigned Bit(Call call) {
    return 1u << static_cast<unsigned>(call);
}

} // namespace

void FailNext(Call call) {
    armed.fetch_or(Bit(call));
}

void Clear() {
    armed.store(0);
}

bool Take(Call call) {
    return (armed.fetch_and(~Bit(call)) & Bit(call)) != 0;
}

} // namespace pellitra::failpoint
