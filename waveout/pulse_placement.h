#pragma once

#include <pulse/pulseaudio.h>

#include <cstddef>
#include <cstdint>

namespace pellitra::waveout {

// A change, a fade or a start is written from where the sink has not yet
// taken anything, allowing this long for our write to land. Written where
// the sink had taken it, it would be heard from wherever the server could
// rewind the sink to, not from where it began: a glide or a ramp cut, a
// click. A change allows less, to be heard sooner, and more for a while
// after one landed late; a ramp that lands late is cut from its very first
// frame.
inline constexpr pa_usec_t kRewriteMargin = 5000;
inline constexpr pa_usec_t kUntakenMargin = 10000;

// Where the block's output sits in a PulseAudio stream: byte n of it at
// stream index origin + n, written up to the write index; and, from the
// server's timing, where a write sent now lands before the sink takes it.
// Under the engine's lock, like the rest of its play state.
class PulsePlacement {
public:
    explicit PulsePlacement(const pa_sample_spec& samples);

    std::int64_t Bytes(pa_usec_t usec) const;
    std::int64_t Origin() const { return origin; }
    std::int64_t WriteIndex() const { return writeIndex; }
    // Output byte of stream index `at`, which is not before the origin.
    std::uint64_t Output(std::int64_t at) const { return static_cast<std::uint64_t>(at - origin); }
    // Bytes of the output written so far; none while the origin is ahead.
    std::uint64_t OutputWritten() const;
    void Wrote(std::int64_t end);

    // A start in a stream just flushed, from its timing: silence over what
    // the sink already rendered, which uncorking rewinds over but a
    // recording of the sink has already, and byte 0 after it, so the start
    // is whole for every listener.
    void StartFlushed(const pa_timing_info& ti);
    // A start after a stop's fade-out that is still playing: it follows the
    // fade, or the stretch the sink has already taken, whichever is later.
    void StartAfterFadeOut(const pa_timing_info& ti);
    // A stop's fade-out is written from `from` (see WriteAgainFrom) over
    // `bytes`; a start that comes before it is heard follows its end.
    std::int64_t FadeOutFrom(std::int64_t from, std::size_t bytes);
    std::int64_t FadeEnd() const { return fadeEnd; }

    // The first whole frame of the output, within what is written, that a
    // write sent now replaces before the sink takes it, if it lands within
    // the margin.
    std::int64_t WriteAgainFrom(const pa_timing_info& ti, pa_usec_t margin) const;

private:
    // The first stream index that the sink has surely not taken when a write
    // sent now lands, if it lands within the margin.
    std::int64_t untaken(const pa_timing_info& ti, pa_usec_t margin) const;

    pa_sample_spec samples;
    std::int64_t frameBytes;
    std::int64_t origin = 0;
    std::int64_t writeIndex = 0;
    std::int64_t fadeEnd = 0;
};

} // namespace pellitra::waveout
