#pragma once

#include <cstdint>

// What an engine can say of its stream, and the wave-out layer's statistics
// besides the engine's name and the open record (WaveOutStats): one record
// for both, in a header of its own, so that the engines need nothing of the
// classic interface's types. What an engine does not know it leaves as given.
namespace pellitra::waveout {

struct Figures {
    // Times the sink went without our sound while we played. PipeWire: graph
    // cycles our node missed (its clock moved by more than one cycle between
    // two of our calls); it calls us only with a buffer to fill. PulseAudio:
    // the underflows the server reported.
    std::uint64_t underflows = 0;
    // PipeWire only: the missed cycles.
    std::uint64_t missedCycles = 0;
    // PulseAudio only: changes that reached the server after the sink had
    // played where their glide began, so that it was heard cut.
    std::uint64_t lateChanges = 0;
    // Held ahead of the sink: PulseAudio what the server holds of the stream
    // (written but not yet read by the sink); PipeWire one quantum and what
    // the resampler holds.
    std::uint64_t aheadUsec = 0;
    // The sink's own latency, from what it took to the ear: PulseAudio the
    // sink's as the server reports it; PipeWire the graph's delay to the device.
    std::uint64_t sinkUsec = 0;
    std::uint32_t tlengthBytes = 0; // PulseAudio the buffer asked for; PipeWire one quantum
    // PipeWire only: when the graph's last cycle that called us began, in
    // CLOCK_MONOTONIC nanoseconds; a change is taken at the first cycle
    // after it is written.
    std::int64_t cycleNs = 0;
};

} // namespace pellitra::waveout
