#pragma once

#include <cstddef>
#include <memory>
#include <new>

// Lets a test make one platform call fail, as a broken driver or exhausted
// memory would, so the failure paths above it can be driven for real. Only
// code reaches this: no setting, variable or option a user can set does.
namespace pellitra::failpoint {

// RewriteTiming: the server's answer to a rewrite's question for the play
// position is taken as failed. NativeOpen: PipeWire's own stream fails to open.
// FadeWrite: a stop's fade-out is not taken by the server. StartHold: not a
// failure but a hold, of a start between learning where the sink is and
// writing, as on a starved machine. StartWrite: a start's first write is
// not taken by the server. RewriteHold and RewriteSend (holds, see HoldNext):
// a change held after it was placed and before it is written, and after it
// is written and before the loop's thread sends it. RewriteWrite: a change's
// or a refill's write is not taken by the server.
enum class Call {
    Open,
    PrepareHeader,
    Write,
    Reset,
    Close,
    Allocate,
    RewriteTiming,
    NativeOpen,
    FadeWrite,
    StartHold,
    StartWrite,
    RewriteHold,
    RewriteSend,
    RewriteWrite
};

// The next call of that kind fails, once.
void FailNext(Call call);
// Forgets every failure still armed.
void Clear();
// Asked by the calls themselves: true, and disarmed, if this call must fail.
bool Take(Call call);

// Not a failure but a wait, as on a starved machine: the next `times` calls
// of that kind are each held `ms` milliseconds where they stand.
void HoldNext(Call call, int ms, int times = 1);
// Asked by the calls that can be held: how long to wait now, 0 for not at all.
int TakeHold(Call call);

} // namespace pellitra::failpoint

namespace pellitra {

// Samples that report failure by an empty result rather than by throwing.
template <class T = unsigned char> std::unique_ptr<T[]> TryAllocate(std::size_t n) {
    if (failpoint::Take(failpoint::Call::Allocate))
        return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

} // namespace pellitra
