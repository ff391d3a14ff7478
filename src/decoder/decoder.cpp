// The decoder's rules: the state, the four phase rules, the switch between phases and the
// reference decoder that takes every frame through them. decode_fast.cpp has the fast path,
// which is held to what these rules do.
#include "decoder.h"

namespace korvel {

namespace {

inline void count_frame(DecoderState* s) {
    if (s->cycle_count < 255) ++s->cycle_count;
}

// Clears what the leader search gathers, keeping the marker; the frame that caused it starts
// the next cycle.
inline void reset_leader_search(DecoderState* s) {
    s->cycle_in_group = 0;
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

HalfLimit half_limit_of(const HalfSums& sums, const TimingWindows& windows) {
    HalfLimit h;
    if (sums.count[0] < HALF_SAMPLES_MIN || sums.count[1] < HALF_SAMPLES_MIN) {
        h.limit = static_cast<uint16_t>(HALF_UNIT / 2 * windows.bit_split);
        h.second = h.limit;
        return h;
    }
    const uint32_t one = HALF_UNIT * sums.sum[0] / sums.count[0];
    const uint32_t zero = HALF_UNIT * sums.sum[1] / sums.count[1];
    h.limit = static_cast<uint16_t>((one + zero) / 2);
    h.spread = static_cast<uint16_t>(zero > one ? zero - one : 0);
    h.second = static_cast<uint16_t>(
        (HALF_UNIT * sums.second[0] / sums.count[0] + HALF_UNIT * sums.second[1] / sums.count[1]) / 2);
    return h;
}

DecoderState make_decoder_state(const TimingWindows& windows, int16_t trigger_level, CasImage* image) {
    DecoderState s;
    s.windows = windows;
    s.trigger_level = trigger_level;
    s.image = image;
    s.limit = half_limit_of(HalfSums(), windows);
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
    switch (s->cycle_in_group) {
    case 0:
        if (s->pair_count == 0) s->run_start_frame = s->frame;
        s->cycle_in_group = 1;
        s->cycle_count = 1;
        return false;
    case 1:
        s->prev_cycle = length;
        s->cycle_in_group = 2;
        s->cycle_count = 1;
        return false;
    default: {
        const int difference = s->prev_cycle > length ? s->prev_cycle - length : length - s->prev_cycle;
        if (difference <= s->windows.cycle_tolerance) ++s->similar_count;
        else ++s->differ_count;
        s->cycle_in_group = 0;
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
    const uint8_t marker = s->marker;
    if (!edge_rule(s, level, MARK_SYNC_ABOVE, MARK_SYNC_BELOW)) {
        // The opposite transition ends the cycle's first half (the one after the leader's last
        // edge has none: the marker was the leader's).
        if (s->marker != marker) s->sync_half = s->cycle_count;
        count_frame(s);
        return false;
    }
    uint8_t bit = bit_of(s, s->cycle_count);
    const uint8_t half = s->sync_half;
    // The sync byte's last 1 is followed by the pause before the data. Where a DC offset puts the
    // timed transition inside the next half, the pause lengthens that cycle past bit_split; its
    // first half still tells the 1.
    if (bit == 0 && half != 0 && ((s->shift_byte << 1) & 0xFF) == (FAST_SYNC & 0xFE) &&
        bit_of_half(half, half_limit_of(s->half_sums, s->windows).limit) == 1)
        bit = 1;
    if (half != 0 && half < s->cycle_count && s->half_sums.count[1 - bit] < HALF_SAMPLES_MAX) {
        s->half_sums.sum[1 - bit] += half;
        s->half_sums.second[1 - bit] += s->cycle_count - half;
        ++s->half_sums.count[1 - bit];
    }
    s->shift_byte = static_cast<uint8_t>((s->shift_byte << 1) | bit);
    s->cycle_count = 1;
    s->sync_half = 0;
    if (s->shift_byte != FAST_SYNC) return false;

    begin_program(s->image);
    s->marker = (s->polarity == RISING) ? MARK_DATA_ABOVE : MARK_DATA_BELOW;
    ++s->programs_found;
    s->shift_byte = 0;
    s->limit = half_limit_of(s->half_sums, s->windows);
    s->half_cycle = 0;
    s->end_half = 0;
    s->end_bit = 0;
    s->doubts = Doubts();
    return true;
}

bool first_bit_frame(DecoderState* s, int16_t level) {
    const uint8_t marker = s->marker;
    if (!edge_rule(s, level, MARK_DATA_ABOVE, MARK_DATA_BELOW)) {
        if (s->marker != marker) s->half_cycle = s->cycle_count;  // the first half ends here
        count_frame(s);
        return false;
    }
    // The first bit's cycle holds the pause after the sync byte: one cycle_max is taken off.
    uint8_t length = s->cycle_count;
    if (length > s->windows.cycle_max) length = static_cast<uint8_t>(length - s->windows.cycle_max);
    s->shift_byte = bit_of(s, length);
    // The pause lies in the cycle's first half; where a DC offset moves the transitions into it,
    // the length less cycle_max is off by a part of the pause. The second half is the bit's own:
    // with the program's limits measured, the bit is read from it when it lies clear of its limit
    // (by a quarter of the distance between the mean halves of a 1 and a 0).
    const uint8_t half = s->half_cycle;
    if (s->limit.spread != 0 && half != 0 && half < s->cycle_count && s->cycle_count < 255) {
        const uint32_t second = uint32_t{HALF_UNIT} * (s->cycle_count - half);
        const uint32_t distance = second > s->limit.second ? second - s->limit.second : s->limit.second - second;
        if (4 * distance >= s->limit.spread) s->shift_byte = second <= s->limit.second ? 1 : 0;
    }
    s->bits_left = 7;
    s->cycle_count = 1;
    s->half_cycle = 0;
    s->prev_half_cycle = 0;
    s->last_edge_frame = s->frame;
    return true;
}

bool data_frame(DecoderState* s, int16_t level) {
    const uint8_t marker = s->marker;
    if (edge_rule(s, level, MARK_DATA_ABOVE, MARK_DATA_BELOW)) {
        s->shift_byte = static_cast<uint8_t>((s->shift_byte << 1) | bit_of(s, s->cycle_count));
        note_cycle(&s->doubts, is_doubtful(s->windows, s->limit, s->cycle_count, s->half_cycle), s->frame);
        s->cycle_count = 1;
        s->prev_half_cycle = s->half_cycle;
        s->half_cycle = 0;
        s->last_edge_frame = s->frame;
        if (--s->bits_left == 0) {
            append_byte(s->image, s->shift_byte);
            s->shift_byte = 0;
            s->bits_left = 8;
        }
        return false;
    }
    // A marker change that is no edge is the opposite transition, once per cycle: the first
    // half of the cycle ends on this frame.
    if (s->marker != marker) s->half_cycle = s->cycle_count;
    // Never held here: the program ends on the frame where the count reaches the limit.
    ++s->cycle_count;
    if (s->cycle_count != GAP_LIMIT) return false;
    finish_program(s);
    return true;
}

namespace {

// A bit from the first half of its cycle, against the program's limit.
inline bool half_is_one(const DecoderState* s, uint8_t half) { return bit_of_half(half, s->limit.limit) == 1; }

}  // namespace

void finish_program(DecoderState* s) {
    s->end_half = s->half_cycle != 0 ? s->half_cycle : s->prev_half_cycle;
    const uint64_t next_bit = uint64_t{s->image->length} * 8 + (8u - s->bits_left);
    if (s->half_cycle != 0) {
        s->end_bit = next_bit;
        s->shift_byte = static_cast<uint8_t>((s->shift_byte << 1) | (half_is_one(s, s->half_cycle) ? 1 : 0));
        --s->bits_left;
    } else if (s->prev_half_cycle != 0) {
        // The last bit is the one the last edge ended: in shift_byte, or in the byte just
        // appended when it completed one.
        const unsigned char bit = half_is_one(s, s->prev_half_cycle) ? 1 : 0;
        s->end_bit = next_bit - 1;
        s->doubts.recent >>= 1;  // that cycle is decided here, not by its edge
        unsigned char* held = s->bits_left == 8 ? &s->image->storage[s->image->length - 1] : &s->shift_byte;
        *held = static_cast<unsigned char>((*held & 0xFE) | bit);
    }
    if (s->bits_left < 8) append_byte(s->image, static_cast<uint8_t>(s->shift_byte << s->bits_left));
    s->shift_byte = 0;
    s->bits_left = 8;
    s->half_cycle = 0;
    s->prev_half_cycle = 0;
}

namespace {

// The place of the program being decoded, null when it is past the room (or none is reported).
inline ProgramPlace* current_place(const DecoderState* s) {
    const ProgramPlaces* p = s->places;
    if (!p || p->count == 0 || p->count > p->capacity) return nullptr;
    return &p->records[p->count - 1];
}

inline void place_leader(DecoderState* s) {
    ProgramPlaces* p = s->places;
    if (!p) return;
    if (p->count < p->capacity) {
        ProgramPlace place;
        place.leader_frame = s->run_start_frame;
        place.found_frame = s->frame;
        p->records[p->count] = place;
    }
    ++p->count;
}

inline void place_sync(const DecoderState* s) {
    ProgramPlace* place = current_place(s);
    if (!place) return;
    place->has_sync = true;
    place->sync_frame = s->frame;
    place->last_edge_frame = s->frame;
    place->sync_offset = s->image->length - 1;
}

inline void place_end(const DecoderState* s) {
    ProgramPlace* place = current_place(s);
    if (!place) return;
    place->last_edge_frame = s->last_edge_frame;
    place->half_limit = s->limit.limit;
    place->half_spread = s->limit.spread;
    place->end_half = s->end_half;
    place->end_bit = s->end_bit;
    place->doubts = s->doubts;
}

}  // namespace

void begin_next_phase(DecoderState* s) {
    switch (s->phase) {
    case LEADER_SEARCH:
        place_leader(s);
        s->leader_found = true;
        s->phase = SYNC_SEARCH;
        s->cycle_count = 1;
        s->shift_byte = 0;
        s->sync_half = 0;
        s->half_sums = HalfSums();
        break;  // the marker keeps MARK_LEADER_ABOVE
    case SYNC_SEARCH:
        s->last_edge_frame = s->frame;
        place_sync(s);
        s->phase = FIRST_BIT;
        break;
    case FIRST_BIT: s->phase = DATA; break;
    case DATA:
        place_end(s);
        // Back to what the first leader search starts from; the program's last byte is in the
        // image already (finish_program).
        s->phase = LEADER_SEARCH;
        s->marker = MARK_IDLE;
        s->shift_byte = 0;
        s->half_cycle = 0;
        s->prev_half_cycle = 0;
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
    ++s->frame;
    return marker;
}

void decode_frame(DecoderState* s, int16_t level, DebugTrace* trace) {
    const uint8_t marker = step_frame(s, level);
    if (trace) trace_frame(trace, level, marker);
}

DecodeResult finish_decoding(DecoderState* s) {
    // A sync search cut off by the end of the recording still counts its leader.
    if (s->phase == SYNC_SEARCH) ++s->programs_found;
    // A program cut off by the end of the recording ends as one cut off by a pause.
    if (s->phase == DATA) finish_program(s);
    if (s->phase == FIRST_BIT || s->phase == DATA) place_end(s);
    DecodeResult result;
    result.leader_found = s->leader_found;
    result.programs_found = s->programs_found;
    return result;
}

DecodeResult decode_recording_reference(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                                        int16_t trigger_level, const TimingWindows& windows, CasImage* image,
                                        DebugTrace* trace, ProgramPlaces* places) {
    DecoderState state = make_decoder_state(windows, trigger_level, image);
    if (places) places->count = 0;
    state.places = places;
    size_t cursor = 0;
    for (uint32_t frame = 0; frame < frame_count; ++frame) {
        decode_frame(&state, read_level(data, layout, &cursor), trace);
    }
    return finish_decoding(&state);
}

DecodeResult decode_recording_reference(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                                        int16_t trigger_level, const TimingWindows& windows, CasImage* image,
                                        DebugTrace* trace) {
    return decode_recording_reference(data, layout, frame_count, trigger_level, windows, image, trace, nullptr);
}

}  // namespace korvel
