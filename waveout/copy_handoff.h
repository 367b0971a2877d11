#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

// The block's copies, handed from the program's thread (the writer) to a
// real-time thread (the reader) without a lock, and without either ever
// waiting on the other: one copy the reader plays, one the newest change
// left, one the writer fills. One writer and one reader.
namespace pellitra::waveout {

class CopyHandoff {
public:
    using Copy = std::vector<unsigned char>;

    // While the reader reads no copy and the writer fills none: every copy
    // `bytes` long, the reader's current one returned for the writer to fill
    // first, nothing fresh. What the caller publishes to the reader next (a
    // release of its own) publishes this too.
    Copy& Restart(std::size_t bytes) {
        for (auto& copy : copies)
            copy.resize(bytes);
        read = 0;
        newest.store(1, std::memory_order_relaxed);
        spare = 2;
        return copies[read];
    }

    // The writer's: the copy it fills next, its own until Publish.
    Copy& Spare() { return copies[spare]; }
    // The writer's: the spare becomes the newest, and the copy the reader
    // had not taken yet, or handed back, the spare. Releases the copy just
    // filled, and acquires the reader's last reads of the one it gets.
    void Publish() { spare = newest.exchange(spare | kFresh, std::memory_order_acq_rel) & ~kFresh; }

    // The reader's: a copy newer than its current one waits. Only looks: the
    // exchange in TakeNewest acquires the copy.
    bool Fresh() const { return (newest.load(std::memory_order_acquire) & kFresh) != 0; }
    // The reader's, once Fresh() said so: the newest copy becomes its current
    // one, and the one it read goes back, its last reads released with it.
    const Copy& TakeNewest() {
        read = newest.exchange(read, std::memory_order_acq_rel) & ~kFresh;
        return copies[read];
    }
    // The reader's: the copy it plays now.
    const Copy& Current() const { return copies[read]; }

private:
    static constexpr unsigned kFresh = 4; // beside an index, in `newest`

    Copy copies[3];
    // The newest copy's index, with kFresh set until the reader takes it.
    std::atomic<unsigned> newest{1};
    unsigned read = 0;  // the reader's
    unsigned spare = 2; // the writer's
};

} // namespace pellitra::waveout
