/*
 * Turns the server's timing snapshots into stream indices: the start methods fix `origin`, `Wrote`
 * advances `writeIndex`, and `WriteAgainFrom` picks a rewrite point between the two.
 */
#include "waveout/pulse_placement.h"

#include <algorithm>

namespace pellitra::waveout {

PulsePlacement::PulsePlacement(const pa_sample_spec& s)
    : samples(s), frameBytes(static_cast<std::int64_t>(pa_frame_size(&s))) {}

std::int64_t PulsePlacement::Bytes(pa_usec_t usec) const {
    return static_cast<std::int64_t>(pa_usec_to_bytes(usec, &samples));
}

std::uint64_t PulsePlacement::OutputWritten() const {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(writeIndex - origin, 0));
}

void PulsePlacement::Wrote(std::int64_t end) {
    // A rewrite may end short of what was written before, so the index never moves back here.
    writeIndex = std::max(writeIndex, end);
}

void PulsePlacement::StartFlushed(const pa_timing_info& ti) {
    const pa_usec_t rendered = std::max(ti.sink_usec, ti.configured_sink_usec);
    std::int64_t lead = Bytes(rendered);
    lead -= lead % frameBytes;
    writeIndex = ti.write_index;
    // With write_index 1000 and a lead of 400, origin is 1400 and OutputWritten gives 0 until
    // writes pass 1400.
    origin = writeIndex + lead;
}

void PulsePlacement::StartAfterFadeOut(const pa_timing_info& ti) {
    origin = std::max(fadeEnd, untaken(ti, kUntakenMargin));
    origin -= origin % frameBytes;
}

std::int64_t PulsePlacement::FadeOutFrom(std::int64_t from, std::size_t bytes) {
    fadeEnd = from + static_cast<std::int64_t>(bytes);
    return fadeEnd;
}

std::int64_t PulsePlacement::WriteAgainFrom(const pa_timing_info& ti, pa_usec_t margin) const {
    // std::clamp needs origin <= writeIndex, so after StartFlushed the leading silence must be
    // written first.
    std::int64_t from = std::clamp(untaken(ti, margin), origin, writeIndex);
    // Frames count from origin: origin 100, 4-byte frames and 111 give 108.
    from -= (from - origin) % frameBytes;
    return from;
}

std::int64_t PulsePlacement::untaken(const pa_timing_info& ti, pa_usec_t margin) const {
    // The sink takes the next stretch when what it rendered has played out;
    // if that comes before our write lands, it takes up to its latency more.
    const pa_usec_t trip = pa_timeval_age(&ti.timestamp) + margin;
    std::int64_t at = ti.read_index + Bytes(trip);
    if (ti.sink_usec <= trip)
        at += Bytes(std::max(ti.configured_sink_usec, ti.sink_usec));
    return at;
}

} // namespace pellitra::waveout
