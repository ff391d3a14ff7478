#include "decoder.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvel {

namespace {

inline void count_frame(DecoderState* s) {
    if (s->cycle_count < 255) ++s->cycle_count;
}

// Clears what the leader search gathers, keeping the marker; the frame that caused it starts
// the next cycle.
inline void reset_leader_search(DecoderState* s) {
    s->edge_phase = 0;
    s->similar_count = 0;
    s->differ_count = 0;
    s->pair_count = 0;
    s->prev_cycle = 0;
    s->cycle_count = 1;
}

// The edge rule of the sync search, the first bit and the data phases, with the phase's pair of
// marker values. Any other marker value counts as not `above_mark`. Returns whether the frame
// is an edge; an edge also needs cycle_count to have reached cycle_min.
inline bool edge_rule(DecoderState* s, int16_t level, uint8_t above_mark, uint8_t below_mark) {
    const bool above = level > s->trigger_level;
    const bool below = level < 0;
    if (s->polarity == RISING) {
        if (s->marker != above_mark) {
            if (above && s->cycle_count >= s->windows.cycle_min) {
                s->marker = above_mark;
                return true;
            }
        } else if (below) {
            s->marker = below_mark;
        }
        return false;
    }
    if (s->marker != above_mark) {
        if (above) s->marker = above_mark;
        return false;
    }
    if (below && s->cycle_count >= s->windows.cycle_min) {
        s->marker = below_mark;
        return true;
    }
    return false;
}

inline uint8_t bit_of(const DecoderState* s, uint8_t length) { return length <= s->windows.bit_split ? 1 : 0; }

}  // namespace

DecoderState make_decoder_state(const TimingWindows& windows, int16_t trigger_level, CasImage* image) {
    DecoderState s;
    s.windows = windows;
    s.trigger_level = trigger_level;
    s.image = image;
    return s;
}

bool leader_search_frame(DecoderState* s, int16_t level) {
    const bool above = level > s->trigger_level;
    if (s->marker == MARK_LEADER_ABOVE) {
        if (level < 0) s->marker = MARK_LEADER_BELOW;
        count_frame(s);
        return false;
    }
    if (!above) {
        count_frame(s);
        return false;
    }

    // An upward edge: cycle_count is the length of the cycle that ends here.
    s->marker = MARK_LEADER_ABOVE;
    const uint8_t length = s->cycle_count;
    if (length < s->windows.cycle_min || length > s->windows.cycle_max) {
        reset_leader_search(s);
        return false;
    }
    switch (s->edge_phase) {
    case 0:
        s->edge_phase = 1;
        s->cycle_count = 1;
        return false;
    case 1:
        s->prev_cycle = length;
        s->edge_phase = 2;
        s->cycle_count = 1;
        return false;
    default: {
        const int difference = s->prev_cycle > length ? s->prev_cycle - length : length - s->prev_cycle;
        if (difference <= s->windows.cycle_tolerance) ++s->similar_count;
        else ++s->differ_count;
        s->edge_phase = 0;
        ++s->pair_count;
        if (s->pair_count < LEADER_PAIRS) {
            s->cycle_count = 1;
            return false;
        }
        if (s->differ_count == LEADER_PAIRS) {
            s->polarity = RISING;
            return true;
        }
        if (s->similar_count == LEADER_PAIRS) {
            s->polarity = FALLING;
            return true;
        }
        reset_leader_search(s);
        return false;
    }
    }
}

bool sync_search_frame(DecoderState* s, int16_t level) {
    // A falling search waits first for a level below zero; the marker still stands at the
    // leader's value during the wait, and nothing is counted.
    if (s->polarity == FALLING && s->marker == MARK_LEADER_ABOVE) {
        if (level < 0) {
            s->marker = MARK_SYNC_BELOW;
            s->cycle_count = 1;
        }
        return false;
    }
    if (!edge_rule(s, level, MARK_SYNC_ABOVE, MARK_SYNC_BELOW)) {
        count_frame(s);
        return false;
    }
    s->shift_byte = static_cast<uint8_t>((s->shift_byte << 1) | bit_of(s, s->cycle_count));
    s->cycle_count = 1;
    if (s->shift_byte != SYNC_BYTE) return false;

    begin_program(s->image);
    s->marker = (s->polarity == RISING) ? MARK_DATA_ABOVE : MARK_DATA_BELOW;
    ++s->programs_found;
    s->shift_byte = 0;
    return true;
}

bool first_bit_frame(DecoderState* s, int16_t level) {
    if (!edge_rule(s, level, MARK_DATA_ABOVE, MARK_DATA_BELOW)) {
        count_frame(s);
        return false;
    }
    // The first bit's cycle holds the pause after the sync byte: one cycle_max is taken off.
    uint8_t length = s->cycle_count;
    if (length > s->windows.cycle_max) length = static_cast<uint8_t>(length - s->windows.cycle_max);
    s->shift_byte = bit_of(s, length);
    s->bits_left = 7;
    s->cycle_count = 1;
    return true;
}

bool data_frame(DecoderState* s, int16_t level) {
    if (edge_rule(s, level, MARK_DATA_ABOVE, MARK_DATA_BELOW)) {
        s->shift_byte = static_cast<uint8_t>((s->shift_byte << 1) | bit_of(s, s->cycle_count));
        s->cycle_count = 1;
        if (--s->bits_left == 0) {
            append_byte(s->image, s->shift_byte);
            s->shift_byte = 0;
            s->bits_left = 8;
        }
        return false;
    }
    // Never held here: the program ends on the frame where the count reaches the limit.
    ++s->cycle_count;
    return s->cycle_count == GAP_LIMIT;
}

void begin_next_phase(DecoderState* s) {
    switch (s->phase) {
    case LEADER_SEARCH:
        s->leader_found = true;
        s->phase = SYNC_SEARCH;
        s->cycle_count = 1;
        s->shift_byte = 0;
        break;  // the marker keeps MARK_LEADER_ABOVE
    case SYNC_SEARCH:
        s->phase = FIRST_BIT;
        break;
    case FIRST_BIT:
        s->phase = DATA;
        break;
    case DATA:
        // Back to what the first leader search starts from; an unfinished byte is dropped.
        s->phase = LEADER_SEARCH;
        s->marker = MARK_IDLE;
        s->shift_byte = 0;
        reset_leader_search(s);
        s->cycle_count = 0;
        break;
    }
}

uint8_t step_frame(DecoderState* s, int16_t level) {
    bool ended = false;
    switch (s->phase) {
    case LEADER_SEARCH: ended = leader_search_frame(s, level); break;
    case SYNC_SEARCH: ended = sync_search_frame(s, level); break;
    case FIRST_BIT: ended = first_bit_frame(s, level); break;
    case DATA: ended = data_frame(s, level); break;
    }
    const uint8_t marker = s->marker;  // a new phase's start values do not show on this frame
    if (ended) begin_next_phase(s);
    return marker;
}

void decode_frame(DecoderState* s, int16_t level, DebugTrace* trace) {
    const uint8_t marker = step_frame(s, level);
    if (trace) trace_frame(trace, level, marker);
}

DecodeResult finish_decoding(DecoderState* s) {
    // A sync search cut off by the end of the recording still counts its leader.
    if (s->phase == SYNC_SEARCH) ++s->programs_found;
    DecodeResult result;
    result.leader_found = s->leader_found;
    result.programs_found = s->programs_found;
    return result;
}

DecodeResult decode_recording_reference(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                                        int16_t trigger_level, const TimingWindows& windows, CasImage* image,
                                        DebugTrace* trace) {
    DecoderState state = make_decoder_state(windows, trigger_level, image);
    size_t cursor = 0;
    for (uint32_t frame = 0; frame < frame_count; ++frame) {
        decode_frame(&state, read_level(data, layout, &cursor), trace);
    }
    return finish_decoding(&state);
}

// The fast decoder. In every phase and marker state the rules wait either for a level below zero
// or for a level above trigger_level; a frame that is neither changes nothing but cycle_count (in
// the falling wait of the sync search not even that). So the recording is taken in chunks, each
// first turned into two bit masks, "below" and "above"; the next frame that can change the state
// is found with a bit search, the frames before it are counted at once, and that frame goes
// through the phase rules, or, in the data phase, through a loop of the data rules of its own.
// In the sync search and the data phase a whole word of 64 frames is mostly taken at once
// (edge_word). The trace entries of a chunk are stored when the chunk is done.
namespace {

constexpr uint32_t CHUNK_WORDS = 64;
constexpr uint32_t CHUNK_FRAMES = 64 * CHUNK_WORDS;

struct Chunk {
    // Bit i of word w: frame 64 * w + i of the chunk. One more word of zeros after the last, so
    // a search may always look 64 frames ahead.
    uint64_t below[CHUNK_WORDS + 1];  // level < 0
    uint64_t above[CHUNK_WORDS + 1];  // level > trigger_level
};

enum LayoutKind { NARROW_ONE, NARROW_TWO, WIDE_ONE, WIDE_TWO };

template <LayoutKind KIND>
constexpr uint32_t bytes_of_frame() {
    return KIND == NARROW_ONE ? 1 : KIND == WIDE_TWO ? 4 : 2;
}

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

#if defined(__SSE2__)
// The levels of 8 frames from p, as read_level gives them.
template <LayoutKind KIND>
inline __m128i eight_levels(const unsigned char* p) {
    const __m128i bias = _mm_set1_epi16(128);
    __m128i a, b;
    switch (KIND) {
    case WIDE_ONE: return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    case NARROW_ONE:
        return _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128()),
                             bias);
    case NARROW_TWO: {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        a = _mm_sub_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), bias);
        b = _mm_sub_epi16(_mm_srli_epi16(v, 8), bias);
        break;
    }
    default: {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        a = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(v0, 16), 16), _mm_srai_epi32(_mm_slli_epi32(v1, 16), 16));
        b = _mm_packs_epi32(_mm_srai_epi32(v0, 16), _mm_srai_epi32(v1, 16));
        break;
    }
    }
    // The side of zero of the first sample, the farther out of the two on that side.
    const __m128i negative = _mm_srai_epi16(a, 15);
    return _mm_or_si128(_mm_and_si128(negative, _mm_min_epi16(a, b)), _mm_andnot_si128(negative, _mm_max_epi16(a, b)));
}
#endif

// The masks of the n frames at p (n at most CHUNK_FRAMES); the bits past n stay clear.
template <LayoutKind KIND>
void read_chunk(const unsigned char* p, const FrameLayout& layout, uint32_t n, int16_t trigger_level, Chunk* c) {
    constexpr uint32_t step = bytes_of_frame<KIND>();
    uint32_t frame = 0;
#if defined(__SSE2__)
    const __m128i trigger = _mm_set1_epi16(trigger_level);
    for (; frame + 64 <= n; frame += 64) {
        uint64_t below = 0;
        uint64_t above = 0;
        for (uint32_t i = 0; i < 64; i += 16) {
            const __m128i l0 = eight_levels<KIND>(p + (frame + i) * step);
            const __m128i l1 = eight_levels<KIND>(p + (frame + i + 8) * step);
            const uint32_t signs = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(l0, l1)));
            const uint32_t over = static_cast<uint32_t>(
                _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(l0, trigger), _mm_cmpgt_epi16(l1, trigger))));
            below |= static_cast<uint64_t>(signs) << i;
            above |= static_cast<uint64_t>(over) << i;
        }
        c->below[frame / 64] = below;
        c->above[frame / 64] = above;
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

// Sets markers[at, at + n) to `marker`: 32 bytes at once, more only for longer runs. `markers`
// has room for 31 bytes past the chunk, and whatever lands past the run is overwritten by the
// next run.
inline void fill_markers(unsigned char* markers, uint32_t at, uint32_t n, uint8_t marker) {
    unsigned char* p = markers + at;
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi8(static_cast<char>(marker));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), v);
    for (uint32_t i = 32; i < n; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
#else
    memset(p, marker, n);
#endif
}

// How the frames that change nothing count.
enum Counting { COUNT_HELD_AT_255, COUNT_TO_GAP_LIMIT, COUNT_NOTHING };

// What the state waits for: a level below zero (true) or above trigger_level (false).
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
        const bool edge_side = wait_below != rising;  // rising: edges upward; falling: downward
        if (edge_side && count >= cycle_min) {
            marker = wait_below ? MARK_DATA_BELOW : MARK_DATA_ABOVE;
            shift_byte = ((shift_byte << 1) | (count <= bit_split ? 1u : 0u)) & 0xFF;
            count = 1;
            if (--bits_left == 0) {
                append_byte(image, static_cast<uint8_t>(shift_byte));
                shift_byte = 0;
                bits_left = 8;
            }
        } else {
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
#if defined(__SSE2__)
    const __m128i bits = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    const __m128i below = _mm_set1_epi8(static_cast<char>(below_mark));
    const __m128i change = _mm_set1_epi8(static_cast<char>(above_mark ^ below_mark));
    for (int i = 0; i < 4; ++i) {
        __m128i v = _mm_cvtsi32_si128(static_cast<int>((above_side >> (16 * i)) & 0xFFFF));
        v = _mm_unpacklo_epi8(v, v);
        v = _mm_unpacklo_epi16(v, v);
        v = _mm_unpacklo_epi32(v, v);  // the low byte 8 times, then the high byte 8 times
        const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(v, bits), bits);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(markers + 16 * i), _mm_xor_si128(below, _mm_and_si128(set, change)));
    }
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
        shift_byte = ((shift_byte << 1) | (length <= bit_split ? 1u : 0u)) & 0xFF;
        if (PHASE == SYNC_SEARCH) {
            if (shift_byte == SYNC_BYTE) return false;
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

// The trace entries of the n frames at p.
template <LayoutKind KIND>
void store_chunk_trace(unsigned char* out, const LevelScale& scale, const unsigned char* p, const FrameLayout& layout,
                       const unsigned char* markers, uint32_t n) {
    constexpr uint32_t step = bytes_of_frame<KIND>();
    uint32_t i = 0;
#if defined(__SSE2__)
    // The trace is far larger than any cache and read again only when written to the file:
    // aligned entries go straight to memory, without first reading what they replace.
    const bool aligned = (reinterpret_cast<uintptr_t>(out) & 15) == 0;
    for (; i + 16 <= n; i += 16) {
        __m128i bytes;
        if (!scaled_level_bytes16(scale, eight_levels<KIND>(p + i * step), eight_levels<KIND>(p + (i + 8) * step),
                                  &bytes)) {
            break;  // a level outside the range: the rest one by one
        }
        const __m128i marks = _mm_loadu_si128(reinterpret_cast<const __m128i*>(markers + i));
        __m128i* to = reinterpret_cast<__m128i*>(out + 2 * i);
        if (aligned) {
            _mm_stream_si128(to, _mm_unpacklo_epi8(bytes, marks));
            _mm_stream_si128(to + 1, _mm_unpackhi_epi8(bytes, marks));
        } else {
            _mm_storeu_si128(to, _mm_unpacklo_epi8(bytes, marks));
            _mm_storeu_si128(to + 1, _mm_unpackhi_epi8(bytes, marks));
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
            case COUNT_HELD_AT_255: {
                const uint32_t count = s->cycle_count + skip;
                s->cycle_count = static_cast<uint8_t>(count < 255 ? count : 255);
                break;
            }
            case COUNT_TO_GAP_LIMIT: {
                // The frame whose count reaches GAP_LIMIT ends the program: the rules take it.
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
#if defined(__SSE2__)
    _mm_sfence();  // the streamed entries are in memory before anyone reads them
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
