/*
 * Holds the armed failures and waits in atomics shared by all threads; a call that takes one uses
 * it up.
 */
#include "platform/failpoint.h"

#include <array>
#include <atomic>

namespace pellitra::failpoint {

namespace {

// One bit per call; the device calls can come from any thread.
std::atomic<unsigned> armed{0};

constexpr unsigned Bit(Call call) {
    return 1u << static_cast<unsigned>(call);
}

// RewriteWrite has to stay the last Call, since it sizes both arrays.
constexpr std::size_t kCalls = static_cast<std::size_t>(Call::RewriteWrite) + 1;
std::array<std::atomic<int>, kCalls> holdMs{};
std::array<std::atomic<int>, kCalls> holdsLeft{};

} // namespace

void FailNext(Call call) {
    armed.fetch_or(Bit(call));
}

void Clear() {
    armed.store(0);
    for (auto& left : holdsLeft)
        left.store(0);
}

bool Take(Call call) {
    return (armed.fetch_and(~Bit(call)) & Bit(call)) != 0;
}

void HoldNext(Call call, int ms, int times) {
    const auto k = static_cast<std::size_t>(call);
    // Length before count, so a thread that sees the new count finds its wait.
    holdMs[k].store(ms);
    holdsLeft[k].store(times);
}

int TakeHold(Call call) {
    const auto k = static_cast<std::size_t>(call);
    int left = holdsLeft[k].load();
    // A failed exchange reloads left, so threads racing for the last hold cannot both get it.
    while (left > 0 && !holdsLeft[k].compare_exchange_weak(left, left - 1)) {
    }
    return left > 0 ? holdMs[k].load() : 0;
}

} // namespace pellitra::failpoint
