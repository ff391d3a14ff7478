// The fast path's pieces that its two rooms share: decode_fast.cpp walks the chunks of a
// recording through the rules, decode_threads.cpp has worker threads make them ahead of the walk.
// A chunk's masks and the level bytes of its trace entries depend on its samples, the trigger
// level and the trace's range alone, never on the decoder's state: whoever makes them, the walk
// and every byte of its outcome are the same.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../common/memory.h"
#include "../common/simd.h"
#include "decoder.h"
#include "simd_sse2.h"

namespace korvel {
namespace fast_path {

// A chunk of 64 words of 64 frames: its masks (1 KiB), level bytes and markers (4 KiB each) stay
// in the first-level cache while it is walked and its trace entries are stored, and the steps
// per chunk (the masks' zero word, the walk's start) are spread over 4096 frames.
constexpr uint32_t CHUNK_WORDS = 64;
constexpr uint32_t CHUNK_FRAMES = 64 * CHUNK_WORDS;

// A thread of the decoding, a worker or a segment's, for every 2 Mi frames (48 s at 44,100 frames
// per second): one thread takes tens of times as long to decode that many as a thread costs to
// start and join; a shorter recording is decoded before a thread would pay.
constexpr uint32_t THREAD_FRAMES = uint32_t{1} << 21;

struct Chunk {
    // Bit i of word w: frame 64 * w + i of the chunk. One more word of zeros after the last, so
    // a search may always look 64 frames ahead.
    uint64_t below[CHUNK_WORDS + 1];  // level < 0
    uint64_t above[CHUNK_WORDS + 1];  // level > trigger_level
};

// The number of the lowest bit set in a mask that is not 0.
inline int trailing_zeros(uint64_t mask) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctzll(mask);
#else
    int n = 0;
    while (!(mask & 1)) {
        mask >>= 1;
        ++n;
    }
    return n;
#endif
}

// The number of bits set in a mask.
inline int popcount(uint64_t mask) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_popcountll(mask);
#else
    int n = 0;
    for (; mask; mask &= mask - 1) ++n;
    return n;
#endif
}

// The masks of the n frames at p (n at most CHUNK_FRAMES); the bits past n stay clear. The two
// comparisons are those of the rules: "below" is level < 0, "above" is level > trigger_level.
template <LayoutKind KIND>
void read_chunk(const unsigned char* p, const FrameLayout& layout, uint32_t n, int16_t trigger_level, Chunk* c) {
    constexpr uint32_t step = bytes_of_frame<KIND>();
    uint32_t frame = 0;
#if KORVEL_USE_SSE2
    for (; frame + 64 <= n; frame += 64) {
        sse2::level_masks64<KIND>(p + frame * step, trigger_level, &c->below[frame / 64], &c->above[frame / 64]);
    }
#endif
    for (uint32_t w = frame / 64; w <= CHUNK_WORDS; ++w) {
        c->below[w] = 0;
        c->above[w] = 0;
    }
    size_t cursor = static_cast<size_t>(frame) * step;
    for (; frame < n; ++frame) {
        const int16_t level = read_level(p, layout, &cursor);
        if (level < 0) c->below[frame / 64] |= uint64_t{1} << (frame % 64);
        if (level > trigger_level) c->above[frame / 64] |= uint64_t{1} << (frame % 64);
    }
}

// The fast path makes every trace entry in these two steps, on whichever thread: a chunk's level
// bytes (chunk_level_bytes), then each beside its marker once the walk has set it
// (store_entries). The reference makes them one at a time (trace_frame); the tests hold the two to
// each other.

// The level bytes of the trace entries of the n frames at p, into out[0, n).
template <LayoutKind KIND>
void chunk_level_bytes(unsigned char* out, const LevelScale& scale, const unsigned char* p, const FrameLayout& layout,
                       uint32_t n) {
    constexpr uint32_t step = bytes_of_frame<KIND>();
    uint32_t i = 0;
    for (;;) {
#if KORVEL_USE_SSE2
        for (; i + 16 <= n; i += 16) {
            __m128i bytes;
            if (!sse2::scaled_level_bytes16(scale, sse2::eight_levels<KIND>(p + i * step),
                                            sse2::eight_levels<KIND>(p + (i + 8) * step), &bytes)) {
                break;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
        }
#endif
        // One by one: the rest of the chunk, or the 16 frames that hold a level outside the
        // range (which the tests and the fuzzer give, a run never).
        const uint32_t end = KORVEL_USE_SSE2 && i + 16 <= n ? i + 16 : n;
        size_t cursor = static_cast<size_t>(i) * step;
        for (; i < end; ++i) {
            const int16_t level = read_level(p, layout, &cursor);
            const bool inside = level >= scale.min_level && level <= scale.max_level;
            out[i] = inside ? scaled_level_byte(scale, level) : level_byte(level, scale.min_level, scale.max_level);
        }
        if (i >= n) return;
    }
}

// The n trace entries of level_bytes[i] beside markers[i], into out[0, 2n). The trace is far
// larger than any cache and read again only when it is written to the file: aligned entries go
// straight to memory, without first reading what they replace (end_trace_entries then follows).
inline void store_entries(unsigned char* out, const unsigned char* level_bytes, const unsigned char* markers,
                          uint32_t n) {
    uint32_t i = 0;
#if KORVEL_USE_SSE2
    const bool stream = (reinterpret_cast<uintptr_t>(out) & 15) == 0;
    for (; i + 16 <= n; i += 16) {
        sse2::store_entries16(out + 2 * i, sse2::load16(level_bytes + i), sse2::load16(markers + i), stream);
    }
#endif
    for (; i < n; ++i) {
        out[2 * i] = level_bytes[i];
        out[2 * i + 1] = markers[i];
    }
}

// The masks of the n frames at p and, when `scale` is given, the level bytes of their trace
// entries into level_bytes[0, n).
template <LayoutKind KIND>
void make_chunk(const unsigned char* p, const FrameLayout& layout, uint32_t n, int16_t trigger_level,
                const LevelScale* scale, Chunk* chunk, unsigned char* level_bytes) {
    read_chunk<KIND>(p, layout, n, trigger_level, chunk);
    if (scale) chunk_level_bytes<KIND>(level_bytes, *scale, p, layout, n);
}

// The n frames of one chunk through the rules (decode_fast.cpp), many at a time; with `markers`
// (room for n + 32 bytes), the marker of every frame into markers[0, n). s->frame, the number
// of the chunk's first frame on entry, is set before each step of the rules and at the end.
void walk_chunk(DecoderState* s, const Chunk& chunk, uint32_t n, unsigned char* markers);

// walk_chunk, then with a trace the chunk's n entries into entries[0, 2n) from its level bytes
// and the markers of the walk; `markers` as for walk_chunk, null without a trace.
inline void walk_and_trace(DecoderState* s, const Chunk& chunk, uint32_t n, const unsigned char* level_bytes,
                           unsigned char* markers, unsigned char* entries) {
    walk_chunk(s, chunk, n, markers);
    if (entries) store_entries(entries, level_bytes, markers, n);
}

// The trace's entries are in memory before anyone reads them (the stores of store_entries may
// bypass the cache).
inline void end_trace_entries() {
#if KORVEL_USE_SSE2
    sse2::end_streaming();
#endif
}

// The decoding of decode_chunks with worker threads (decode_threads.cpp), as `threads` asks;
// false, and nothing done, when no worker is asked for or paid for, or the ring of the workers'
// blocks cannot be obtained through `threads.memory`.
bool decode_threaded(DecoderState* s, const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                     DebugTrace* trace, const DecodeThreads& threads);

// The decoding of decode_chunks in segments decoded at the same time on threads of their own and
// joined in order (decode_segments.cpp), as `threads` asks; false, and nothing done, when no more
// than one segment is asked for or paid for, or their block cannot be obtained through
// `threads.memory`.
// Made for each of the four layouts.
template <LayoutKind KIND>
bool decode_segmented(DecoderState* s, const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                      DebugTrace* trace, const DecodeThreads& threads);

}  // namespace fast_path
}  // namespace korvel
