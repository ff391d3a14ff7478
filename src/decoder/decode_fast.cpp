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
// (data_run). In the data phase a whole word of 64 frames is mostly taken at
// once (edge_word). Between two steps, *s is the state the reference has after the frames done,
// and the marker buffer holds the markers it traces for them; the trace entries of a chunk are
// stored when the chunk is done.
//
// The masks of a chunk (and the level bytes of its trace entries) depend on its samples and the
// trigger level alone, not on the state: on a large recording worker threads make them ahead of
// the one thread that walks them in order (decode_threads.cpp). The walk, and so every byte of
// the outcome, is the same whoever made the masks.
#include <cstring>

#include "../common/simd.h"
#include "decoder.h"
#include "fast_path.h"
#include "simd_sse2.h"

namespace korvel {

namespace fast_path {

namespace {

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

// How the frames that change nothing count: the last column of the phase x marker table.
enum Counting {
    COUNT_HELD_AT_255,   // count_frame: the leader search, the sync search, the first bit
    COUNT_TO_GAP_LIMIT,  // data_frame: ++cycle_count, the program ends where it reaches GAP_LIMIT
    COUNT_NOTHING,       // sync_search_frame's falling wait for a level below zero
};

// What the state waits for: a level below zero (true) or above trigger_level (false), and how
// the frames before it count: the phase x marker table of decoder.h, row by row.
// Mirrors the first tests of each phase rule: leader_search_frame (L1, L2), sync_search_frame
// (the falling wait S0, then edge_rule: S1, S2), and edge_rule in first_bit_frame (F1, F2) and
// data_frame (D1, D2).
inline bool waits_below(const DecoderState* s, Counting* counting) {
    switch (s->phase) {
    case LEADER_SEARCH: *counting = COUNT_HELD_AT_255; return s->marker == MARK_LEADER_ABOVE;  // L1, L2
    case SYNC_SEARCH:
        if (s->polarity == FALLING && s->marker == MARK_LEADER_ABOVE) {  // S0
            *counting = COUNT_NOTHING;
            return true;
        }
        *counting = COUNT_HELD_AT_255;
        return s->marker == MARK_SYNC_ABOVE;                                             // S1, S2
    case FIRST_BIT: *counting = COUNT_HELD_AT_255; return s->marker == MARK_DATA_ABOVE;  // F1, F2
    case DATA: *counting = COUNT_TO_GAP_LIMIT; return s->marker == MARK_DATA_ABOVE;      // D1, D2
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
// of the last edge: rows D1 and D2 of the phase x marker table.
// It pays on worn tapes, where edge_word refuses most words: on decoder_bench's noisy recording
// (one thread, no trace) the decoding takes a fifth less time with it than with each crossing
// stepped through step_frame; on the clean ones the two are the same within the noise of the
// measurement (HACKING.md, "What the figures were").
inline uint32_t data_run(DecoderState* s, const Chunk& c, uint32_t at, uint32_t n, unsigned char* markers,
                         uint32_t base) {
    const bool rising = s->polarity == RISING;
    const uint32_t cycle_min = s->windows.cycle_min;
    const uint32_t bit_split = s->windows.bit_split;
    const DoubtTest doubt = doubt_test(s->windows, s->limit);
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
            note_cycle(&s->doubts, doubtful(doubt, count, half_cycle), base + at);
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

// The data phase over the 64 frames of one word at once, when they follow the plain course: the
// marker then shows the side of the last crossing, a latch set by "above" and cleared by "below",
// computed for all 64 frames with one addition (its carries run through the frames that are
// neither). The edges are the crossings of the program's polarity; each must come at least
// cycle_min frames after the one before, the count never reach the gap limit, and no frame be
// both above and below (a negative trigger level). Otherwise returns false with the state as it
// was, and the per-frame loop takes the word.
// Rows D1 and D2 of the phase x marker table.
// Mirrors edge_rule for the data markers, with data_frame's bytes, its first halves and its note
// of doubtful cycles; data_frame's GAP_LIMIT is never reached here. `first` is the frame number of
// the word's first frame, for data_frame's note of the last edge.
inline bool edge_word(DecoderState* s, uint64_t below, uint64_t above, unsigned char* markers, uint32_t first) {
    constexpr uint8_t above_mark = MARK_DATA_ABOVE;
    constexpr uint8_t below_mark = MARK_DATA_BELOW;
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
    const DoubtTest doubt = doubt_test(s->windows, s->limit);
    CasImage* const image = s->image;
    const uint32_t length_before = image->length;
    int last = -static_cast<int>(s->cycle_count);  // cycle_count at frame i is i - last
    int before_last = last;                        // the edge before `last`, once there are two
    uint32_t shift_byte = s->shift_byte;
    uint32_t bits_left = s->bits_left;
    const uint64_t all_edges = edges;
    uint64_t flagged = 0;  // the edges that end doubtful cycles
    while (edges) {
        const int edge = trailing_zeros(edges);
        edges &= edges - 1;
        const uint32_t length = static_cast<uint32_t>(edge - last);
        if (length < cycle_min || length > 254) {
            image->length = length_before;
            return false;
        }
        // The cycle's first half: the opposite crossing after its first edge, in this word or,
        // for the word's first edge, before it (data_frame's half_cycle).
        const uint64_t after_last = last >= 0 ? ~uint64_t{0} << (last + 1) : ~uint64_t{0};
        const uint64_t crossing = opposite & after_last & ((uint64_t{1} << edge) - 1);
        const uint32_t half =
            crossing ? static_cast<uint32_t>(trailing_zeros(crossing) - last) : (last < 0 ? s->half_cycle : 0u);
        flagged |= uint64_t{doubtful(doubt, length, half)} << edge;
        before_last = last;
        last = edge;
        shift_byte = ((shift_byte << 1) | (length <= bit_split ? 1u : 0u)) & 0xFF;  // bit_of
        if (--bits_left == 0) {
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
    // data_frame's notes of the word's cycles, in order.
    if (flagged) {
        for (uint64_t e = all_edges; e; e &= e - 1) {
            const int edge = trailing_zeros(e);
            note_cycle(&s->doubts, (flagged >> edge) & 1, first + static_cast<uint32_t>(edge));
        }
    } else if (all_edges) {
        const int cycles = popcount(all_edges);  // at most 32: each takes two frames at the least
        s->doubts.recent = cycles >= 32 ? 0 : s->doubts.recent << cycles;
    }
    // data_frame's half_cycle: the opposite crossing after the last edge, at most one, as the
    // latch alternates; with no edge in the word, the one the count before it runs to.
    // prev_half_cycle: the crossing between the last two edges, or the one before the word when
    // the word has a single edge.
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
    if (markers) word_markers(markers, after, above_mark, below_mark);
    return true;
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

}  // namespace

void walk_chunk(DecoderState* s, const Chunk& chunk, uint32_t n, unsigned char* markers) {
    const uint32_t base = s->frame;
    uint32_t at = 0;
    while (at < n) {
        const uint32_t word = at / 64;
        const bool whole_word = at % 64 == 0 && at + 64 <= n;
        if (s->phase == DATA) {
            if (whole_word &&
                edge_word(s, chunk.below[word], chunk.above[word], markers ? markers + at : nullptr, base + at)) {
                at += 64;
                continue;
            }
            const uint32_t word_end = (word + 1) * 64 < n ? (word + 1) * 64 : n;
            at = data_run(s, chunk, at, word_end, markers, base);
            if (at == word_end) continue;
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

namespace {

// The whole recording on the calling thread: each chunk's masks and level bytes, its walk, its
// trace entries.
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
    unsigned char level_bytes[CHUNK_FRAMES];
    unsigned char marker_chunk[CHUNK_FRAMES + 32];
    unsigned char* markers = trace ? marker_chunk : nullptr;
    // Each step goes to the end of its chunk, never past frame_count: a step of CHUNK_FRAMES from
    // the last chunk of a recording of nearly 2^32 frames would wrap round to its first.
    for (uint32_t first = 0, n = 0; first < frame_count; first += n) {
        n = frame_count - first < CHUNK_FRAMES ? frame_count - first : CHUNK_FRAMES;
        make_chunk<KIND>(data + static_cast<size_t>(first) * step, layout, n, s->trigger_level,
                         trace ? &scale : nullptr, &chunk, level_bytes);
        walk_and_trace(s, chunk, n, level_bytes, markers, entries ? entries + 2 * static_cast<size_t>(first) : nullptr);
    }
    if (trace) trace->entries += frame_count;
    end_trace_entries();
}

template <LayoutKind KIND>
void decode_layout(DecoderState* s, const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                   DebugTrace* trace, const DecodeThreads& threads) {
    if (decode_segmented<KIND>(s, data, layout, frame_count, trace, threads)) return;
    if (decode_threaded(s, data, layout, frame_count, trace, threads)) return;
    decode_chunks<KIND>(s, data, layout, frame_count, trace);
}

}  // namespace

}  // namespace fast_path

DecodeResult decode_recording(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                              int16_t trigger_level, const TimingWindows& windows, CasImage* image, DebugTrace* trace,
                              const DecodeThreads& threads, ProgramPlaces* places) {
    DecoderState state = make_decoder_state(windows, trigger_level, image);
    if (places) places->count = 0;
    state.places = places;
    if (layout.wide) {
        if (layout.two_samples) fast_path::decode_layout<WIDE_TWO>(&state, data, layout, frame_count, trace, threads);
        else fast_path::decode_layout<WIDE_ONE>(&state, data, layout, frame_count, trace, threads);
    } else {
        if (layout.two_samples) fast_path::decode_layout<NARROW_TWO>(&state, data, layout, frame_count, trace, threads);
        else fast_path::decode_layout<NARROW_ONE>(&state, data, layout, frame_count, trace, threads);
    }
    return finish_decoding(&state);
}

DecodeResult decode_recording(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                              int16_t trigger_level, const TimingWindows& windows, CasImage* image, DebugTrace* trace,
                              const DecodeThreads& threads) {
    return decode_recording(data, layout, frame_count, trigger_level, windows, image, trace, threads, nullptr);
}

}  // namespace korvel
