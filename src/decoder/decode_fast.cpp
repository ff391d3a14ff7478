// The decoder's fast path: decode_recording, the decoding of decode_recording_reference in far
// fewer steps. The rules themselves live in decoder.cpp; this file restates some of them for many
// frames at once, and each place that does says which rule it mirrors. A change to a rule there is
// a change here too; the fast-path tests hold the two decoders to each other on every layout.
//
// On entry (decode_chunks): `s` is a state as make_decoder_state makes it, or as the rules leave
// it; `data` holds frame_count frames of the layout KIND from its first byte, and nothing past them
// is read; s->image has room for frame_count more bytes; `trace`, when given, has room for
// frame_count more entries after its `entries`, and its min_level and max_level are those the
// reference traces with; s->places, when given, is the reference's too.
//
// On return: *s is the state the reference leaves after the same frames, field by field; the
// image has the same length and the same bytes up to it (bytes past it may differ: a word taken
// at once and then refused leaves what it appended there); the trace has the same entries, with
// `entries` advanced by frame_count, and nothing written past them; the places have the same
// count and records, and nothing is written past their capacity. The places are written by the
// phase switches alone (begin_next_phase, finish_decoding), which only step_frame and
// finish_decoding reach; what the many-frame steps must keep for them is s->frame and
// s->last_edge_frame (the leader search's s->run_start_frame is set in step_frame only).
//
// How: in every phase and marker state the rules wait either for a level below zero or for a
// level above trigger_level; a frame that is neither changes nothing but cycle_count (in the
// falling wait of the sync search not even that). So the recording is taken in chunks, each first
// turned into two bit masks, "below" and "above"; the next frame that can change the state is
// found with a bit search, the frames before it are counted at once, and that frame goes through
// the phase rules (step_frame), or, in the data phase, through a loop of the data rules of its own
// (data_run). In the sync search and the data phase a whole word of 64 frames is mostly taken at
// once (edge_word). Between two steps, *s is the state the reference has after the frames done,
// and the marker buffer holds the markers it traces for them; the trace entries of a chunk are
// stored when the chunk is done.
//
// The masks of a chunk (and the level bytes of its trace entries) depend on its samples and the
// trigger level alone, not on the state: on a large recording worker threads make them ahead of
// the one thread that walks them in order (decode_threaded). The walk, and so every byte of the
// outcome, is the same whoever made the masks.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "../common/simd.h"
#include "decoder.h"
#include "simd_sse2.h"

namespace korvel {

namespace {

constexpr uint32_t CHUNK_WORDS = 64;
constexpr uint32_t CHUNK_FRAMES = 64 * CHUNK_WORDS;

struct Chunk {
    // Bit i of word w: frame 64 * w + i of the chunk. One more word of zeros after the last, so
    // a search may always look 64 frames ahead.
    uint64_t below[CHUNK_WORDS + 1];  // level < 0
    uint64_t above[CHUNK_WORDS + 1];  // level > trigger_level
};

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

// The first frame at or after `at` whose bit is set in `mask`, or n when none is before n.
inline uint32_t next_frame(const uint64_t* mask, uint32_t at, uint32_t n) {
    const uint32_t w = at / 64;
    const uint32_t b = at % 64;
    // The 64 frames from `at`, across the word boundary.
    const uint64_t window = (mask[w] >> b) | ((mask[w + 1] << 1) << (63 - b));
    if (window) {
        const uint32_t next = at + static_cast<uint32_t>(trailing_zeros(window));
        return next < n ? next : n;
    }
    for (uint32_t from = at + 64; from < n; from = (from / 64 + 1) * 64) {
        const uint64_t rest = mask[from / 64] >> (from % 64);
        if (rest) {
            const uint32_t next = from + static_cast<uint32_t>(trailing_zeros(rest));
            return next < n ? next : n;
        }
    }
    return n;
}

// Sets markers[at, at + n) to `marker`: the frames that change nothing keep the marker, in every
// phase rule. 32 bytes at once, more only for longer runs. `markers` has room for 31 bytes past
// the chunk, and whatever lands past the run is overwritten by the next run.
inline void fill_markers(unsigned char* markers, uint32_t at, uint32_t n, uint8_t marker) {
    unsigned char* p = markers + at;
#if KORVEL_USE_SSE2
    sse2::fill_markers(p, n, marker);
#else
    memset(p, marker, n);
#endif
}

// How the frames that change nothing count.
enum Counting {
    COUNT_HELD_AT_255,   // count_frame: the leader search, the sync search, the first bit
    COUNT_TO_GAP_LIMIT,  // data_frame: ++cycle_count, the program ends where it reaches GAP_LIMIT
    COUNT_NOTHING,       // sync_search_frame's falling wait for a level below zero
};

// What the state waits for: a level below zero (true) or above trigger_level (false).
// Mirrors the first tests of each phase rule: leader_search_frame (the marker at
// MARK_LEADER_ABOVE waits for below), sync_search_frame (the falling wait, then edge_rule), and
// edge_rule in first_bit_frame and data_frame (the marker at the phase's above_mark waits for
// below, any other marker for above).
inline bool waits_below(const DecoderState* s, Counting* counting) {
    switch (s->phase) {
    case LEADER_SEARCH: *counting = COUNT_HELD_AT_255; return s->marker == MARK_LEADER_ABOVE;
    case SYNC_SEARCH:
        if (s->polarity == FALLING && s->marker == MARK_LEADER_ABOVE) {
            *counting = COUNT_NOTHING;
            return true;
        }
        *counting = COUNT_HELD_AT_255;
        return s->marker == MARK_SYNC_ABOVE;
    case FIRST_BIT: *counting = COUNT_HELD_AT_255; return s->marker == MARK_DATA_ABOVE;
    case DATA: *counting = COUNT_TO_GAP_LIMIT; return s->marker == MARK_DATA_ABOVE;
    }
    *counting = COUNT_NOTHING;
    return false;
}

// The data phase's own loop: the rules of data_frame for the frames of the chunk that can change
// the state, the edges of the phase's polarity and the crossings of the other side. It leaves
// the state as the rules would (but for s->frame, which the walk keeps; `base` is the frame
// number of the chunk's first frame), and stops before a frame where the gap could reach
// GAP_LIMIT or at the end of the chunk; returns where it stopped.
// Mirrors data_frame with edge_rule(MARK_DATA_ABOVE, MARK_DATA_BELOW) and bit_of, and its note
// of the last edge.
inline uint32_t data_run(DecoderState* s, const Chunk& c, uint32_t at, uint32_t n, unsigned char* markers,
                         uint32_t base) {
    const bool rising = s->polarity == RISING;
    const uint32_t cycle_min = s->windows.cycle_min;
    const uint32_t bit_split = s->windows.bit_split;
    CasImage* const image = s->image;
    uint32_t count = s->cycle_count;
    uint8_t marker = s->marker;
    uint32_t shift_byte = s->shift_byte;
    uint32_t bits_left = s->bits_left;
    uint32_t half_cycle = s->half_cycle;
    uint32_t prev_half_cycle = s->prev_half_cycle;
    uint32_t last_edge = s->last_edge_frame;
    while (at < n) {
        const bool wait_below = marker == MARK_DATA_ABOVE;
        const uint32_t next = next_frame(wait_below ? c.below : c.above, at, n);
        const uint32_t skip = next - at;
        if (count + skip + 1 >= GAP_LIMIT) break;  // the per-frame rules see the gap end
        if (markers) fill_markers(markers, at, skip, marker);
        count += skip;
        at = next;
        if (at == n) break;
        // edge_rule: rising, the edges are the upward crossings; falling, the downward ones.
        const bool edge_side = wait_below != rising;
        if (edge_side && count >= cycle_min) {
            // data_frame on an edge: the bit into shift_byte, a byte appended every 8 bits.
            marker = wait_below ? MARK_DATA_BELOW : MARK_DATA_ABOVE;
            shift_byte = ((shift_byte << 1) | (count <= bit_split ? 1u : 0u)) & 0xFF;
            count = 1;
            prev_half_cycle = half_cycle;
            half_cycle = 0;
            last_edge = base + at;
            if (--bits_left == 0) {
                append_byte(image, static_cast<uint8_t>(shift_byte));
                shift_byte = 0;
                bits_left = 8;
            }
        } else {
            // edge_rule's other crossing (or an edge too soon), then data_frame's count; the
            // crossing ends the first half of the cycle.
            if (!edge_side) {
                marker = wait_below ? MARK_DATA_BELOW : MARK_DATA_ABOVE;
                half_cycle = count;
            }
            ++count;
        }
        if (markers) markers[at] = marker;
        ++at;
    }
    s->cycle_count = static_cast<uint8_t>(count);
    s->marker = marker;
    s->shift_byte = static_cast<uint8_t>(shift_byte);
    s->bits_left = static_cast<uint8_t>(bits_left);
    s->half_cycle = static_cast<uint8_t>(half_cycle);
    s->prev_half_cycle = static_cast<uint8_t>(prev_half_cycle);
    s->last_edge_frame = last_edge;
    return at;
}

// The markers of 64 frames: `above_mark` where bit i of `above_side` is set, `below_mark` elsewhere.
inline void word_markers(unsigned char* markers, uint64_t above_side, uint8_t above_mark, uint8_t below_mark) {
#if KORVEL_USE_SSE2
    sse2::word_markers(markers, above_side, above_mark, below_mark);
#else
    for (int i = 0; i < 64; ++i) markers[i] = (above_side >> i) & 1 ? above_mark : below_mark;
#endif
}

// The sync search or the data phase over the 64 frames of one word at once, when they follow the
// plain course: the marker then shows the side of the last crossing, a latch set by "above" and
// cleared by "below", computed for all 64 frames with one addition (its carries run through the
// frames that are neither). The edges are the crossings of the phase's polarity; each must come
// at least cycle_min frames after the one before, the count never reach 255 (in the data phase
// the gap limit), no frame be both above and below (a negative trigger level), and in the sync
// search no edge complete the sync byte. Otherwise returns false with the state as it was, and
// the per-frame loops take the word.
// Mirrors edge_rule for the phase's marker pair, with sync_search_frame's shift of each bit (up
// to, not including, the edge that completes SYNC_BYTE) or data_frame's bytes; count_frame's
// hold at 255 and data_frame's GAP_LIMIT are never reached here. `first` is the frame number of
// the word's first frame, for data_frame's note of the last edge.
template <DecoderPhase PHASE>
inline bool edge_word(DecoderState* s, uint64_t below, uint64_t above, unsigned char* markers, uint32_t first) {
    constexpr uint8_t above_mark = PHASE == DATA ? MARK_DATA_ABOVE : MARK_SYNC_ABOVE;
    constexpr uint8_t below_mark = PHASE == DATA ? MARK_DATA_BELOW : MARK_SYNC_BELOW;
    if (below & above) return false;
    const uint64_t neither = ~(below | above);
    const uint64_t latch_in = s->marker == above_mark ? 1 : 0;
    // Carry into bit i: the latch after frame i - 1 (before frame 0: latch_in).
    const uint64_t before = ((above | neither) + above + latch_in) ^ neither;
    const uint64_t after = above | (neither & before);
    uint64_t edges = s->polarity == RISING ? (after & ~before) : (~after & before);
    const uint64_t opposite = s->polarity == RISING ? (~after & before) : (after & ~before);

    const uint32_t cycle_min = s->windows.cycle_min;
    const uint32_t bit_split = s->windows.bit_split;
    CasImage* const image = s->image;
    const uint32_t length_before = image->length;
    int last = -static_cast<int>(s->cycle_count);  // cycle_count at frame i is i - last
    int before_last = last;                        // the edge before `last`, once there are two
    uint32_t shift_byte = s->shift_byte;
    uint32_t bits_left = s->bits_left;
    while (edges) {
        const int edge = trailing_zeros(edges);
        edges &= edges - 1;
        const uint32_t length = static_cast<uint32_t>(edge - last);
        if (length < cycle_min || length > 254) {
            image->length = length_before;
            return false;
        }
        before_last = last;
        last = edge;
        shift_byte = ((shift_byte << 1) | (length <= bit_split ? 1u : 0u)) & 0xFF;  // bit_of
        if (PHASE == SYNC_SEARCH) {
            if (shift_byte == SYNC_BYTE) return false;  // sync_search_frame ends the phase: the rules take it
        } else if (--bits_left == 0) {
            append_byte(image, static_cast<uint8_t>(shift_byte));
            shift_byte = 0;
            bits_left = 8;
        }
    }
    if (64 - last > 254) {  // the last frame's count would reach 255
        image->length = length_before;
        return false;
    }
    s->cycle_count = static_cast<uint8_t>(64 - last);
    s->marker = (after >> 63) ? above_mark : below_mark;
    s->shift_byte = static_cast<uint8_t>(shift_byte);
    s->bits_left = static_cast<uint8_t>(bits_left);
    if (PHASE == DATA) {
        // data_frame's half_cycle: the opposite crossing after the last edge, at most one, as
        // the latch alternates; with no edge in the word, the one the count before it runs to.
        // prev_half_cycle: the crossing between the last two edges, or the one before the word
        // when the word has a single edge.
        if (last >= 0) {
            s->last_edge_frame = first + static_cast<uint32_t>(last);
            const uint64_t later = last == 63 ? 0 : opposite & (~uint64_t{0} << (last + 1));
            const uint64_t up_to_last = opposite & ((uint64_t{1} << last) - 1);
            const uint64_t between = before_last >= 0 ? up_to_last & (~uint64_t{0} << before_last) : up_to_last;
            if (between) s->prev_half_cycle = static_cast<uint8_t>(trailing_zeros(between) - before_last);
            else s->prev_half_cycle = s->half_cycle;
            s->half_cycle = static_cast<uint8_t>(later ? trailing_zeros(later) - last : 0);
        } else if (s->half_cycle == 0 && opposite) {
            s->half_cycle = static_cast<uint8_t>(trailing_zeros(opposite) - last);
        }
    }
    if (markers) word_markers(markers, after, above_mark, below_mark);
    return true;
}

// The trace entries of the n frames at p, as trace_frame stores them.
template <LayoutKind KIND>
void store_chunk_trace(unsigned char* out, const LevelScale& scale, const unsigned char* p, const FrameLayout& layout,
                       const unsigned char* markers, uint32_t n) {
    constexpr uint32_t step = bytes_of_frame<KIND>();
    uint32_t i = 0;
#if KORVEL_USE_SSE2
    // The trace is far larger than any cache and read again only when written to the file:
    // aligned entries go straight to memory, without first reading what they replace.
    const bool aligned = (reinterpret_cast<uintptr_t>(out) & 15) == 0;
    for (; i + 16 <= n; i += 16) {
        if (!sse2::frame_trace_entries16<KIND>(out + 2 * i, scale, p + i * step, markers + i, aligned)) {
            break;  // a level outside the range: the rest one by one
        }
    }
#endif
    size_t cursor = static_cast<size_t>(i) * step;
    for (; i < n; ++i) {
        const int16_t level = read_level(p, layout, &cursor);
        store_trace_entries(out + 2 * i, scale, &level, markers + i, 1);
    }
}

// A level that the rules take exactly as the level of frame `at` of the chunk: the rules look at
// a level only through "level < 0" and "level > trigger_level", and the masks hold both.
inline int16_t level_for_rules(const Chunk& c, uint32_t at, int16_t trigger_level) {
    const bool below = (c.below[at / 64] >> (at % 64)) & 1;
    const bool above = (c.above[at / 64] >> (at % 64)) & 1;
    if (below) return above ? -1 : (trigger_level < -1 ? trigger_level : -1);  // both: trigger_level < -1
    if (above) return trigger_level < 0 ? 0 : static_cast<int16_t>(trigger_level + 1);
    return 0;  // neither: trigger_level >= 0
}

// The n frames of one chunk through the rules, many at a time; with `markers`, the marker of
// every frame into markers[0, n). s->frame, the number of the chunk's first frame on entry, is
// set before each step of the rules and at the end.
void walk_chunk(DecoderState* s, const Chunk& chunk, uint32_t n, unsigned char* markers) {
    const uint32_t base = s->frame;
    uint32_t at = 0;
    while (at < n) {
        const uint32_t word = at / 64;
        const bool whole_word = at % 64 == 0 && at + 64 <= n;
        if (s->phase == DATA) {
            if (whole_word &&
                edge_word<DATA>(s, chunk.below[word], chunk.above[word], markers ? markers + at : nullptr, base + at)) {
                at += 64;
                continue;
            }
            const uint32_t word_end = (word + 1) * 64 < n ? (word + 1) * 64 : n;
            at = data_run(s, chunk, at, word_end, markers, base);
            if (at == word_end) continue;
        } else if (s->phase == SYNC_SEARCH && whole_word &&
                   (s->marker == MARK_SYNC_ABOVE || s->marker == MARK_SYNC_BELOW) &&
                   edge_word<SYNC_SEARCH>(s, chunk.below[word], chunk.above[word], markers ? markers + at : nullptr,
                                          base + at)) {
            at += 64;
            continue;
        }
        // One step of the general rules: the frames up to the next one that can change the
        // state are counted at once, and that frame goes through the phase rules.
        Counting counting;
        const bool below = waits_below(s, &counting);
        uint32_t skip = next_frame(below ? chunk.below : chunk.above, at, n) - at;
        switch (counting) {
        case COUNT_HELD_AT_255: {  // count_frame, skip times
            const uint32_t count = s->cycle_count + skip;
            s->cycle_count = static_cast<uint8_t>(count < 255 ? count : 255);
            break;
        }
        case COUNT_TO_GAP_LIMIT: {
            // data_frame: the frame whose count reaches GAP_LIMIT ends the program; the rules
            // take it.
            const uint32_t room = static_cast<uint32_t>(GAP_LIMIT - 1) - s->cycle_count;
            if (skip > room) skip = room;
            s->cycle_count = static_cast<uint8_t>(s->cycle_count + skip);
            break;
        }
        case COUNT_NOTHING: break;
        }
        if (markers) fill_markers(markers, at, skip, s->marker);
        at += skip;
        if (at < n) {
            s->frame = base + at;
            const uint8_t marker = step_frame(s, level_for_rules(chunk, at, s->trigger_level));
            if (markers) markers[at] = marker;
            ++at;
        }
    }
    s->frame = base + n;
}

// The whole recording on the calling thread: each chunk's masks, its walk, its trace entries.
template <LayoutKind KIND>
void decode_chunks(DecoderState* s, const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                   DebugTrace* trace) {
    constexpr uint32_t step = bytes_of_frame<KIND>();
    LevelScale scale;
    unsigned char* entries = nullptr;
    if (trace) {
        scale = make_level_scale(trace->min_level, trace->max_level);
        entries = trace->bytes + 2 * static_cast<size_t>(trace->entries);
    }
    Chunk chunk;
    unsigned char marker_chunk[CHUNK_FRAMES + 32];
    unsigned char* markers = trace ? marker_chunk : nullptr;
    for (uint32_t first = 0; first < frame_count; first += CHUNK_FRAMES) {
        const uint32_t n = frame_count - first < CHUNK_FRAMES ? frame_count - first : CHUNK_FRAMES;
        const unsigned char* p = data + static_cast<size_t>(first) * step;
        read_chunk<KIND>(p, layout, n, s->trigger_level, &chunk);
        walk_chunk(s, chunk, n, markers);
        if (trace) store_chunk_trace<KIND>(entries + 2 * static_cast<size_t>(first), scale, p, layout, marker_chunk, n);
    }
    if (trace) trace->entries += frame_count;
#if KORVEL_USE_SSE2
    sse2::end_streaming();  // the streamed entries are in memory before anyone reads them
#endif
}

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

// The n trace entries of level_bytes[i] beside markers[i], into out[0, 2n).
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

// The threaded decoding. The chunks are taken in blocks of `block_chunks`; worker threads claim
// blocks in order and make their masks (and, with a trace, their level bytes) into a ring of
// slots, at most `ring` blocks ahead of the walking thread, which walks each block's chunks in
// order, stores their trace entries and moves on. The walker never waits long for a worker:
// a block nobody has claimed it claims and makes itself, and one whose worker is late (a thread
// the system has not run for a while) it makes again in a buffer of its own, so the decoding
// takes no longer than on one thread, whatever the workers do. A worker that claims a block the
// walker is already past makes nothing.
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
    bool traced = false;
    LevelScale scale;
    uint32_t block_chunks = 0;
    uint32_t blocks = 0;
    uint32_t ring = 0;
    int walker_waits = 0;  // how often the walker looks for a late block before making it itself
    Slot* slots = nullptr;
    std::atomic<uint32_t> next_block{0};  // the next block to claim
    std::atomic<uint32_t> walked{0};      // blocks the walker is done with
};

// A waiting worker: spins a little, then gives the processor away, then sleeps: it is a whole
// ring of blocks ahead, and the processor may be the walker's.
inline void worker_pause(uint32_t* spins) {
    ++*spins;
    if (*spins < 64) return;
    if (*spins < 256) std::this_thread::yield();
    else std::this_thread::sleep_for(std::chrono::microseconds(20));
}

// The frames of chunk i of block b: where it starts and how many (0 past the end).
inline uint32_t chunk_frames(const Pipeline& pl, uint32_t b, uint32_t i, uint64_t* first) {
    *first = (static_cast<uint64_t>(b) * pl.block_chunks + i) * CHUNK_FRAMES;
    if (*first >= pl.frame_count) return 0;
    const uint64_t left = pl.frame_count - *first;
    return static_cast<uint32_t>(left < CHUNK_FRAMES ? left : CHUNK_FRAMES);
}

// The masks of one chunk and, with a trace, its level bytes.
template <LayoutKind KIND>
void make_chunk(const Pipeline& pl, uint64_t first, uint32_t n, Chunk* chunk, unsigned char* level_bytes) {
    const unsigned char* p = pl.data + first * bytes_of_frame<KIND>();
    read_chunk<KIND>(p, *pl.layout, n, pl.trigger_level, chunk);
    if (pl.traced) chunk_level_bytes<KIND>(level_bytes, pl.scale, p, *pl.layout, n);
}

// Makes block b into its slot, which must be free.
template <LayoutKind KIND>
void make_block(Pipeline* pl, uint32_t b) {
    Slot& slot = pl->slots[b % pl->ring];
    for (uint32_t i = 0; i < pl->block_chunks; ++i) {
        uint64_t first = 0;
        const uint32_t n = chunk_frames(*pl, b, i, &first);
        if (n == 0) break;
        make_chunk<KIND>(*pl, first, n, &slot.chunks[i], pl->traced ? slot.level_bytes + i * CHUNK_FRAMES : nullptr);
    }
    slot.filled.store(b + 1, std::memory_order_release);
}

template <LayoutKind KIND>
void work_blocks(Pipeline* pl) {
    for (;;) {
        const uint32_t b = pl->next_block.fetch_add(1, std::memory_order_relaxed);
        if (b >= pl->blocks) return;
        Slot& slot = pl->slots[b % pl->ring];
        uint32_t spins = 0;
        // The slot's last block: written, and walked past.
        const uint32_t before = b >= pl->ring ? b - pl->ring + 1 : 0;
        while (slot.filled.load(std::memory_order_acquire) != before ||
               pl->walked.load(std::memory_order_acquire) < before) {
            worker_pause(&spins);
        }
        if (pl->walked.load(std::memory_order_acquire) > b) {
            slot.filled.store(b + 1, std::memory_order_release);  // walked without it: nothing to make
        } else {
            make_block<KIND>(pl, b);
        }
    }
}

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
                for (int spins = 0; spins < pl->walker_waits && !ready; ++spins) {  // a worker has it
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
                make_chunk<KIND>(*pl, first, n, &own_chunk, own_level_bytes);
                chunk = &own_chunk;
                level_bytes = own_level_bytes;
            }
            walk_chunk(s, *chunk, n, markers);
            if (trace) store_entries(entries + 2 * first, level_bytes, marker_chunk, n);
        }
        pl->walked.store(b + 1, std::memory_order_release);
    }
    if (trace) trace->entries += pl->frame_count;
#if KORVEL_USE_SSE2
    sse2::end_streaming();
#endif
}

constexpr uint32_t WORKER_FRAMES = uint32_t{1} << 21;  // a worker for every 2 Mi frames
constexpr int MAX_WORKERS = 3;
constexpr uint32_t BLOCK_CHUNKS = 16;
constexpr int WALKER_WAITS = 2000;  // a few microseconds

// The threaded decoding with `workers` threads, false (and nothing done) when its slots cannot
// be obtained.
template <LayoutKind KIND>
bool decode_threaded(DecoderState* s, const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                     DebugTrace* trace, int workers, uint32_t block_chunks, int walker_waits) {
    Pipeline pl;
    pl.data = data;
    pl.layout = &layout;
    pl.frame_count = frame_count;
    pl.trigger_level = s->trigger_level;
    pl.traced = trace != nullptr;
    if (trace) pl.scale = make_level_scale(trace->min_level, trace->max_level);
    pl.block_chunks = block_chunks;
    const uint64_t block_frames = static_cast<uint64_t>(block_chunks) * CHUNK_FRAMES;
    pl.blocks = static_cast<uint32_t>((frame_count + block_frames - 1) / block_frames);
    pl.ring = 4 * static_cast<uint32_t>(workers);
    pl.walker_waits = walker_waits;
    const size_t chunk_bytes = sizeof(Chunk) * block_chunks;
    const size_t level_bytes = trace ? static_cast<size_t>(CHUNK_FRAMES) * block_chunks : 0;
    // One block of memory for the ring: the slots, then each slot's chunks and level bytes.
    const size_t slot_bytes = (chunk_bytes + level_bytes + 63) / 64 * 64;
    const size_t head = (sizeof(Slot) * pl.ring + 63) / 64 * 64;
    unsigned char* memory = static_cast<unsigned char*>(malloc(head + slot_bytes * pl.ring + 63));
    if (!memory) return false;
    unsigned char* aligned = memory + (64 - reinterpret_cast<uintptr_t>(memory) % 64) % 64;
    pl.slots = reinterpret_cast<Slot*>(aligned);
    for (uint32_t i = 0; i < pl.ring; ++i) {
        Slot* slot = new (aligned + i * sizeof(Slot)) Slot;
        unsigned char* own = aligned + head + i * slot_bytes;
        slot->chunks = reinterpret_cast<Chunk*>(own);
        slot->level_bytes = trace ? own + chunk_bytes : nullptr;
    }

    std::thread threads[MAX_WORKERS];
    int started = 0;
    for (; started < workers && started < MAX_WORKERS; ++started) {
        try {
            threads[started] = std::thread(work_blocks<KIND>, &pl);
        } catch (const std::system_error&) {
            break;  // fewer workers: the walker makes what nobody else does
        }
    }
    walk_blocks<KIND>(s, &pl, trace);
    for (int i = 0; i < started; ++i) threads[i].join();
    for (uint32_t i = 0; i < pl.ring; ++i) pl.slots[i].~Slot();
    free(memory);
    return true;
}

}  // namespace

int decode_workers_for(uint32_t frame_count, unsigned processors) {
    if (processors == 0) processors = std::thread::hardware_concurrency();
    int workers = static_cast<int>(frame_count / WORKER_FRAMES);
    if (processors >= 1 && workers > static_cast<int>(processors) - 1) workers = static_cast<int>(processors) - 1;
    return workers > MAX_WORKERS ? MAX_WORKERS : workers;
}

namespace {

template <LayoutKind KIND>
void decode_layout(DecoderState* s, const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                   DebugTrace* trace, const DecodeThreads& threads) {
    int workers = threads.workers < 0 ? decode_workers_for(frame_count, 0) : threads.workers;
    if (workers > MAX_WORKERS) workers = MAX_WORKERS;
    const uint32_t block_chunks = threads.block_chunks > 0 ? threads.block_chunks : BLOCK_CHUNKS;
    if (workers > 0 && frame_count > 0 &&
        decode_threaded<KIND>(s, data, layout, frame_count, trace, workers, block_chunks,
                              threads.walker_waits < 0 ? WALKER_WAITS : threads.walker_waits)) {
        return;
    }
    decode_chunks<KIND>(s, data, layout, frame_count, trace);
}

}  // namespace

DecodeResult decode_recording(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                              int16_t trigger_level, const TimingWindows& windows, CasImage* image, DebugTrace* trace,
                              const DecodeThreads& threads, ProgramPlaces* places) {
    DecoderState state = make_decoder_state(windows, trigger_level, image);
    if (places) places->count = 0;
    state.places = places;
    if (layout.wide) {
        if (layout.two_samples) decode_layout<WIDE_TWO>(&state, data, layout, frame_count, trace, threads);
        else decode_layout<WIDE_ONE>(&state, data, layout, frame_count, trace, threads);
    } else {
        if (layout.two_samples) decode_layout<NARROW_TWO>(&state, data, layout, frame_count, trace, threads);
        else decode_layout<NARROW_ONE>(&state, data, layout, frame_count, trace, threads);
    }
    return finish_decoding(&state);
}

DecodeResult decode_recording(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                              int16_t trigger_level, const TimingWindows& windows, CasImage* image, DebugTrace* trace,
                              const DecodeThreads& threads) {
    return decode_recording(data, layout, frame_count, trigger_level, windows, image, trace, threads, nullptr);
}

}  // namespace korvel
