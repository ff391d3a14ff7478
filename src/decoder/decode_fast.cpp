// The decoder's fast path: decode_recording, the decoding of decode_recording_reference in far
// fewer steps. The rules themselves live in decoder.cpp; this file restates some of them for many
// frames at once, and each place that does says which rule it mirrors. A change to a rule there is
// a change here too; the fast-path tests hold the two decoders to each other on every layout.
//
// On entry (decode_chunks): `s` is a state as make_decoder_state makes it, or as the rules leave
// it; `data` holds frame_count frames of the layout KIND from its first byte, and nothing past them
// is read; s->image has room for frame_count more bytes; `trace`, when given, has room for
// frame_count more entries after its `entries`, and its min_level and max_level are those the
// reference traces with.
//
// On return: *s is the state the reference leaves after the same frames, field by field; the
// image has the same length and the same bytes up to it (bytes past it may differ: a word taken
// at once and then refused leaves what it appended there); the trace has the same entries, with
// `entries` advanced by frame_count, and nothing written past them.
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
#include <cstring>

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
// the state as the rules would, and stops before a frame where the gap could reach GAP_LIMIT or
// at the end of the chunk; returns where it stopped.
// Mirrors data_frame with edge_rule(MARK_DATA_ABOVE, MARK_DATA_BELOW) and bit_of.
inline uint32_t data_run(DecoderState* s, const Chunk& c, uint32_t at, uint32_t n, unsigned char* markers) {
    const bool rising = s->polarity == RISING;
    const uint32_t cycle_min = s->windows.cycle_min;
    const uint32_t bit_split = s->windows.bit_split;
    CasImage* const image = s->image;
    uint32_t count = s->cycle_count;
    uint8_t marker = s->marker;
    uint32_t shift_byte = s->shift_byte;
    uint32_t bits_left = s->bits_left;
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
            if (--bits_left == 0) {
                append_byte(image, static_cast<uint8_t>(shift_byte));
                shift_byte = 0;
                bits_left = 8;
            }
        } else {
            // edge_rule's other crossing (or an edge too soon), then data_frame's count.
            if (!edge_side) marker = wait_below ? MARK_DATA_BELOW : MARK_DATA_ABOVE;
            ++count;
        }
        if (markers) markers[at] = marker;
        ++at;
    }
    s->cycle_count = static_cast<uint8_t>(count);
    s->marker = marker;
    s->shift_byte = static_cast<uint8_t>(shift_byte);
    s->bits_left = static_cast<uint8_t>(bits_left);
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
// hold at 255 and data_frame's GAP_LIMIT are never reached here.
template <DecoderPhase PHASE>
inline bool edge_word(DecoderState* s, uint64_t below, uint64_t above, unsigned char* markers) {
    constexpr uint8_t above_mark = PHASE == DATA ? MARK_DATA_ABOVE : MARK_SYNC_ABOVE;
    constexpr uint8_t below_mark = PHASE == DATA ? MARK_DATA_BELOW : MARK_SYNC_BELOW;
    if (below & above) return false;
    const uint64_t neither = ~(below | above);
    const uint64_t latch_in = s->marker == above_mark ? 1 : 0;
    // Carry into bit i: the latch after frame i - 1 (before frame 0: latch_in).
    const uint64_t before = ((above | neither) + above + latch_in) ^ neither;
    const uint64_t after = above | (neither & before);
    uint64_t edges = s->polarity == RISING ? (after & ~before) : (~after & before);

    const uint32_t cycle_min = s->windows.cycle_min;
    const uint32_t bit_split = s->windows.bit_split;
    CasImage* const image = s->image;
    const uint32_t length_before = image->length;
    int last = -static_cast<int>(s->cycle_count);  // cycle_count at frame i is i - last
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
        uint32_t at = 0;
        while (at < n) {
            const uint32_t word = at / 64;
            const bool whole_word = at % 64 == 0 && at + 64 <= n;
            if (s->phase == DATA) {
                if (whole_word && edge_word<DATA>(s, chunk.below[word], chunk.above[word], markers ? markers + at : nullptr)) {
                    at += 64;
                    continue;
                }
                const uint32_t word_end = (word + 1) * 64 < n ? (word + 1) * 64 : n;
                at = data_run(s, chunk, at, word_end, markers);
                if (at == word_end) continue;
            } else if (s->phase == SYNC_SEARCH && whole_word &&
                       (s->marker == MARK_SYNC_ABOVE || s->marker == MARK_SYNC_BELOW) &&
                       edge_word<SYNC_SEARCH>(s, chunk.below[word], chunk.above[word], markers ? markers + at : nullptr)) {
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
                size_t cursor = static_cast<size_t>(at) * step;
                const uint8_t marker = step_frame(s, read_level(p, layout, &cursor));
                if (markers) markers[at] = marker;
                ++at;
            }
        }
        if (trace) store_chunk_trace<KIND>(entries + 2 * static_cast<size_t>(first), scale, p, layout, marker_chunk, n);
    }
    if (trace) trace->entries += frame_count;
#if KORVEL_USE_SSE2
    sse2::end_streaming();  // the streamed entries are in memory before anyone reads them
#endif
}

}  // namespace

DecodeResult decode_recording(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                              int16_t trigger_level, const TimingWindows& windows, CasImage* image,
                              DebugTrace* trace) {
    DecoderState state = make_decoder_state(windows, trigger_level, image);
    if (layout.wide) {
        if (layout.two_samples) decode_chunks<WIDE_TWO>(&state, data, layout, frame_count, trace);
        else decode_chunks<WIDE_ONE>(&state, data, layout, frame_count, trace);
    } else {
        if (layout.two_samples) decode_chunks<NARROW_TWO>(&state, data, layout, frame_count, trace);
        else decode_chunks<NARROW_ONE>(&state, data, layout, frame_count, trace);
    }
    return finish_decoding(&state);
}

}  // namespace korvel
