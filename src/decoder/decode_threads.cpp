// The fast path's worker threads. The chunks are taken in blocks of `block_chunks`; worker
// threads claim blocks in order and make their masks (and, with a trace, their level bytes) into
// a ring of slots, at most `ring` blocks ahead of the walking thread, which walks each block's
// chunks in order, stores their trace entries and moves on. The walker never waits long for a
// worker: a block nobody has claimed it claims and makes itself, and one whose worker is late (a
// thread the system has not run for a while) it makes again in a buffer of its own, so the
// decoding takes no longer than on one thread, whatever the workers do. A worker that claims a
// block the walker is already past makes nothing.
#include <atomic>
#include <new>

#include "../common/threads.h"
#include "fast_path.h"

namespace korvel {

namespace fast_path {

namespace {

// At most 3 workers: the one walker is then what the decoding waits for. With a trace (the most
// work for the workers), bench's decoder_bench decodes in three quarters of the time with two
// workers what it decodes with one, and no faster with more; without a trace one worker keeps up
// with the walker.
constexpr int MAX_WORKERS = 3;
static_assert(MAX_WORKERS <= GROUP_THREADS, "a group holds every worker");

// Blocks of 16 chunks (64 Ki frames): a block's masks, level bytes and slot (about 80 KiB with a
// trace) stay in a processor's second-level cache between the worker that writes them and the
// walker that reads them, and a block is long enough that claiming it costs nothing measurable.
constexpr uint32_t BLOCK_CHUNKS = 16;

// How many pauses the walker waits for a block that a worker has claimed but not finished before
// it makes the block itself: a few microseconds (spin_pause takes 10 to 150 cycles by processor),
// less than a block takes to make, far less than a thread the system has put aside waits to run.
constexpr int WALKER_WAITS = 200;

// The ring holds 4 blocks per worker: each worker may run up to a few blocks ahead while the
// walker is slowed by the data it decodes, without the ring outgrowing the caches.
constexpr uint32_t RING_PER_WORKER = 4;

struct Slot {
    // 1 + the number of the last block made into the slot; 0 before the first. A worker writes
    // block b into slot b % ring only once block b - ring is written there and walked past.
    std::atomic<uint32_t> filled{0};
    Chunk* chunks = nullptr;               // block_chunks of them
    unsigned char* level_bytes = nullptr;  // CHUNK_FRAMES per chunk, with a trace
};

struct Pipeline {
    const unsigned char* data = nullptr;
    const FrameLayout* layout = nullptr;
    uint32_t frame_count = 0;
    int16_t trigger_level = 0;
    const LevelScale* scale = nullptr;  // the trace's; null without a trace
    uint32_t block_chunks = 0;
    uint32_t blocks = 0;
    uint32_t ring = 0;
    int walker_waits = 0;  // how often the walker looks for a late block before making it itself
    Slot* slots = nullptr;
    std::atomic<uint32_t> next_block{0};  // the next block to claim
    std::atomic<uint32_t> walked{0};      // blocks the walker is done with
    // Where a worker a whole ring of blocks ahead waits for its slot, giving its processor away
    // (it may be the walker's): for the walker to walk on, or another worker to fill the slot.
    Waiting waiting;
};

// The frames of chunk i of block b: where it starts and how many (0 past the end).
inline uint32_t chunk_frames(const Pipeline& pl, uint32_t b, uint32_t i, uint64_t* first) {
    *first = (static_cast<uint64_t>(b) * pl.block_chunks + i) * CHUNK_FRAMES;
    if (*first >= pl.frame_count) return 0;
    const uint64_t left = pl.frame_count - *first;
    return static_cast<uint32_t>(left < CHUNK_FRAMES ? left : CHUNK_FRAMES);
}

// The masks of the chunk that starts at frame `first` and, with a trace, its level bytes.
template <LayoutKind KIND>
void make_chunk_of(const Pipeline& pl, uint64_t first, uint32_t n, Chunk* chunk, unsigned char* level_bytes) {
    make_chunk<KIND>(pl.data + first * bytes_of_frame<KIND>(), *pl.layout, n, pl.trigger_level, pl.scale, chunk,
                     level_bytes);
}

// Makes block b into its slot, which must be free.
template <LayoutKind KIND>
void make_block(Pipeline* pl, uint32_t b) {
    Slot& slot = pl->slots[b % pl->ring];
    for (uint32_t i = 0; i < pl->block_chunks; ++i) {
        uint64_t first = 0;
        const uint32_t n = chunk_frames(*pl, b, i, &first);
        if (n == 0) break;
        make_chunk_of<KIND>(*pl, first, n, &slot.chunks[i], pl->scale ? slot.level_bytes + i * CHUNK_FRAMES : nullptr);
    }
    slot.filled.store(b + 1, std::memory_order_release);
    pl->waiting.wake();
}

// A worker.
template <LayoutKind KIND>
void work_blocks(void* arg) {
    Pipeline* pl = static_cast<Pipeline*>(arg);
    for (;;) {
        const uint32_t b = pl->next_block.fetch_add(1, std::memory_order_relaxed);
        if (b >= pl->blocks) return;
        Slot& slot = pl->slots[b % pl->ring];
        // The slot's last block: written, and walked past.
        const uint32_t before = b >= pl->ring ? b - pl->ring + 1 : 0;
        pl->waiting.wait_until([&] {
            return slot.filled.load(std::memory_order_acquire) == before &&
                   pl->walked.load(std::memory_order_acquire) >= before;
        });
        if (pl->walked.load(std::memory_order_acquire) > b) {
            slot.filled.store(b + 1, std::memory_order_release);  // walked without it: nothing to make
            pl->waiting.wake();
        } else {
            make_block<KIND>(pl, b);
        }
    }
}

// The walker, on the calling thread.
template <LayoutKind KIND>
void walk_blocks(DecoderState* s, Pipeline* pl, DebugTrace* trace) {
    unsigned char marker_chunk[CHUNK_FRAMES + 32];
    unsigned char* markers = trace ? marker_chunk : nullptr;
    unsigned char* entries = trace ? trace->bytes + 2 * static_cast<size_t>(trace->entries) : nullptr;
    Chunk own_chunk;
    unsigned char own_level_bytes[CHUNK_FRAMES];
    for (uint32_t b = 0; b < pl->blocks; ++b) {
        Slot& slot = pl->slots[b % pl->ring];
        bool ready = slot.filled.load(std::memory_order_acquire) == b + 1;
        if (!ready) {
            // Nobody has it and the slot's last block is written: made here, into its slot.
            const uint32_t before = b >= pl->ring ? b - pl->ring + 1 : 0;
            uint32_t unclaimed = b;
            if (slot.filled.load(std::memory_order_acquire) == before &&
                pl->next_block.compare_exchange_strong(unclaimed, b + 1, std::memory_order_relaxed)) {
                make_block<KIND>(pl, b);
                ready = true;
            } else {
                for (int waits = 0; waits < pl->walker_waits && !ready; ++waits) {  // a worker has it
                    spin_pause();
                    ready = slot.filled.load(std::memory_order_acquire) == b + 1;
                }
            }
        }
        for (uint32_t i = 0; i < pl->block_chunks; ++i) {
            uint64_t first = 0;
            const uint32_t n = chunk_frames(*pl, b, i, &first);
            if (n == 0) break;
            const Chunk* chunk = &slot.chunks[i];
            const unsigned char* level_bytes = trace ? slot.level_bytes + i * CHUNK_FRAMES : nullptr;
            if (!ready) {  // its worker is late: made again here
                make_chunk_of<KIND>(*pl, first, n, &own_chunk, own_level_bytes);
                chunk = &own_chunk;
                level_bytes = own_level_bytes;
            }
            walk_and_trace(s, *chunk, n, level_bytes, markers, entries ? entries + 2 * first : nullptr);
        }
        pl->walked.store(b + 1, std::memory_order_release);
        pl->waiting.wake();
    }
    if (trace) trace->entries += pl->frame_count;
    end_trace_entries();
}

// The threaded decoding with `workers` threads, false (and nothing done) when its ring cannot be
// obtained.
template <LayoutKind KIND>
bool decode_with_workers(DecoderState* s, const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                         DebugTrace* trace, int workers, uint32_t block_chunks, int walker_waits,
                         const MemoryHooks& memory) {
    Pipeline pl;
    pl.data = data;
    pl.layout = &layout;
    pl.frame_count = frame_count;
    pl.trigger_level = s->trigger_level;
    LevelScale scale;
    if (trace) {
        scale = make_level_scale(trace->min_level, trace->max_level);
        pl.scale = &scale;
    }
    pl.block_chunks = block_chunks;
    const uint64_t block_frames = static_cast<uint64_t>(block_chunks) * CHUNK_FRAMES;
    pl.blocks = static_cast<uint32_t>((frame_count + block_frames - 1) / block_frames);
    pl.ring = RING_PER_WORKER * static_cast<uint32_t>(workers);
    pl.walker_waits = walker_waits;
    const size_t chunk_bytes = sizeof(Chunk) * block_chunks;
    const size_t level_bytes = trace ? static_cast<size_t>(CHUNK_FRAMES) * block_chunks : 0;
    // One block of memory for the ring: the slots, then each slot's chunks and level bytes, each
    // on a cache line of its own.
    const size_t slot_bytes = (chunk_bytes + level_bytes + 63) / 64 * 64;
    const size_t head = (sizeof(Slot) * pl.ring + 63) / 64 * 64;
    unsigned char* block = static_cast<unsigned char*>(obtain_block(memory, head + slot_bytes * pl.ring + 63));
    if (!block) return false;
    unsigned char* aligned = block + (64 - reinterpret_cast<uintptr_t>(block) % 64) % 64;
    pl.slots = reinterpret_cast<Slot*>(aligned);
    for (uint32_t i = 0; i < pl.ring; ++i) {
        Slot* slot = new (aligned + i * sizeof(Slot)) Slot;
        unsigned char* own = aligned + head + i * slot_bytes;
        slot->chunks = reinterpret_cast<Chunk*>(own);
        slot->level_bytes = trace ? own + chunk_bytes : nullptr;
    }

    ThreadGroup group;
    start_threads(&group, workers, work_blocks<KIND>, &pl);  // fewer: the walker makes what nobody else does
    walk_blocks<KIND>(s, &pl, trace);
    join_threads(&group);
    for (uint32_t i = 0; i < pl.ring; ++i) pl.slots[i].~Slot();
    release_block(memory, block);
    return true;
}

}  // namespace

bool decode_threaded(DecoderState* s, const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                     DebugTrace* trace, const DecodeThreads& threads) {
    int workers = threads.workers < 0 ? decode_workers_for(frame_count, 0) : threads.workers;
    if (workers > MAX_WORKERS) workers = MAX_WORKERS;
    if (workers <= 0 || frame_count == 0) return false;
    const uint32_t block_chunks = threads.block_chunks > 0 ? threads.block_chunks : BLOCK_CHUNKS;
    const int waits = threads.walker_waits < 0 ? WALKER_WAITS : threads.walker_waits;
    const MemoryHooks& memory = threads.memory;
    if (layout.wide) {
        if (layout.two_samples) {
            return decode_with_workers<WIDE_TWO>(s, data, layout, frame_count, trace, workers, block_chunks, waits,
                                                 memory);
        }
        return decode_with_workers<WIDE_ONE>(s, data, layout, frame_count, trace, workers, block_chunks, waits, memory);
    }
    if (layout.two_samples) {
        return decode_with_workers<NARROW_TWO>(s, data, layout, frame_count, trace, workers, block_chunks, waits,
                                               memory);
    }
    return decode_with_workers<NARROW_ONE>(s, data, layout, frame_count, trace, workers, block_chunks, waits, memory);
}

}  // namespace fast_path

int decode_workers_for(uint32_t frame_count, unsigned processors) {
    return threads_for(frame_count, fast_path::THREAD_FRAMES, fast_path::MAX_WORKERS, processors);
}

}  // namespace korvel
