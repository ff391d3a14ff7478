// The low-speed decoder (low_speed.h says what it does and why). The frames are taken in chunks:
// each chunk's levels are read into a buffer on the stack, turned into a mask of the frames that
// can begin a pulse (low_pulse_mask, one compare for eight frames with SSE2), and the mask is
// walked with a bit search, so that only the pulses reach the rules. Everything after the pulse
// finder works on pulses alone.
#include "low_speed.h"

#include <atomic>
#include <cstring>

#include "../common/bytes.h"
#include "../common/simd.h"
#include "../common/threads.h"

namespace korvel {

namespace {

constexpr uint32_t CHUNK = 4096;  // frames whose levels and mask are made at once
constexpr uint32_t CHUNK_WORDS = CHUNK / 64;
// The spans' threads: groups of GROUP_THREADS, and the calling thread.
constexpr int SPAN_GROUPS = (LOW_SPANS_MAX - 1 + GROUP_THREADS - 1) / GROUP_THREADS;

enum LowPhase : uint8_t {
    PHASE_LEADER,  // looking for LOW_LOCK_INTERVALS regular intervals
    PHASE_ZEROS,   // in cells: counting zero bits in a row up to LOW_LEADER_ZEROS
    PHASE_HUNT,    // in cells: shifting bits in until they read A5
    PHASE_DATA,    // in cells: the program's bytes
};

// One rate's rules and what they have gathered.
struct RateState {
    LowRate rate = LOW_500;
    LowTiming timing;
    LowRoom* room = nullptr;
    LowPhase phase = PHASE_LEADER;

    // The leader search: the run of regular intervals so far.
    bool have_run = false;
    uint32_t run_start = 0;     // its first pulse
    uint32_t run_last = 0;      // its last pulse
    uint32_t intervals = 0;     // its intervals
    uint64_t interval_sum = 0;  // their sum, 256ths of a frame

    // The cells.
    uint64_t clock = 0;        // the current cell's clock pulse, 256ths of a frame
    uint32_t period = 0;       // the bit period, 256ths of a frame
    uint32_t lock_period = 0;  // as measured on the leader
    bool cell_pulse = false;   // a pulse (the clock or a data pulse) came in the current cell
    bool cell_clock = false;   // its clock pulse came
    uint8_t cell_bit = 0;
    uint32_t pending = 0;        // the cells without any pulse since the last one with a pulse
    uint64_t pending_clock = 0;  // the clock of the first of them
    uint32_t last_pulse = 0;     // the last pulse taken in a cell

    // The sync search and the bytes.
    uint32_t zeros = 0;
    uint8_t shift = 0;
    uint8_t byte_bits = 0;
    uint8_t byte_value = 0;
    uint32_t byte_frame = 0;
    LowProgram program;
};

// The number of the lowest bit set in a word that is not 0.
inline uint32_t lowest_bit(uint64_t word) {
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<uint32_t>(__builtin_ctzll(word));
#else
    uint32_t n = 0;
    while (!(word & 1)) {
        word >>= 1;
        ++n;
    }
    return n;
#endif
}

inline uint32_t frame_of(uint64_t position) {
    return static_cast<uint32_t>((position + LOW_FRACTION / 2) / LOW_FRACTION);
}

void start_leader_search(RateState* s) {
    s->phase = PHASE_LEADER;
    s->have_run = false;
    s->intervals = 0;
    s->interval_sum = 0;
}

void store_program(RateState* s, LowResult* result) {
    LowRoom* room = s->room;
    if (room->program_count < room->program_capacity) {
        room->programs[room->program_count] = s->program;
    } else {
        result->room_short = true;
    }
    ++room->program_count;
    if (s->program.has_sync) {
        ++result->programs[s->rate];
    } else {
        ++result->leaders[s->rate];
    }
}

void append_byte(RateState* s, LowResult* result) {
    LowRoom* room = s->room;
    if (room->byte_count < room->byte_capacity) {
        room->bytes[room->byte_count] = s->byte_value;
        room->byte_frames[room->byte_count] = s->byte_frame;
    } else {
        result->room_short = true;
    }
    ++room->byte_count;
    ++s->program.byte_count;
}

// The program or the leader in force ends: its last byte, when begun, completed with 0 bits.
void end_program(RateState* s, bool ended, LowResult* result) {
    s->program.ended = ended;
    s->program.end_frame = s->last_pulse;
    if (s->phase == PHASE_DATA) {
        if (s->byte_bits > 0) {
            s->program.last_bits = s->byte_bits;
            s->byte_value = static_cast<uint8_t>(s->byte_value << (8 - s->byte_bits));
            append_byte(s, result);
        }
    } else {
        s->program.leader_bits = s->zeros;
    }
    store_program(s, result);
    start_leader_search(s);
}

// One bit of a cell whose clock pulse lay at `clock`, in the phase in force.
void take_bit(RateState* s, uint8_t bit, uint64_t clock, LowResult* result) {
    switch (s->phase) {
    case PHASE_ZEROS:
        s->zeros = bit ? 0 : s->zeros + 1;
        if (s->zeros >= LOW_LEADER_ZEROS) {
            s->phase = PHASE_HUNT;
            s->shift = 0;
        }
        break;
    case PHASE_HUNT:
        if (!bit && s->shift == 0) ++s->zeros;
        s->shift = static_cast<uint8_t>((s->shift << 1) | bit);
        if (s->shift == LOW_SYNC_BYTE) {
            s->phase = PHASE_DATA;
            s->program.has_sync = true;
            s->program.sync_frame = frame_of(clock);
            s->program.leader_bits = s->zeros;
            s->program.first_byte = s->room->byte_count;
            s->byte_bits = 0;
            s->byte_value = 0;
        }
        break;
    case PHASE_DATA:
        if (s->byte_bits == 0) s->byte_frame = frame_of(clock);
        s->byte_value = static_cast<uint8_t>((s->byte_value << 1) | bit);
        if (++s->byte_bits == 8) {
            append_byte(s, result);
            s->byte_bits = 0;
            s->byte_value = 0;
        }
        break;
    case PHASE_LEADER: break;
    }
}

// The current cell is done. A cell with a pulse commits the pulse-less cells before it (0 bits)
// and its own bit; one without waits, and one too many of them ends the program. Returns false
// when it ended.
bool close_cell(RateState* s, LowResult* result) {
    if (s->cell_pulse) {
        for (uint32_t k = 0; k < s->pending; ++k) {
            const uint64_t clock = s->pending_clock + uint64_t{k} * s->period;
            take_bit(s, 0, clock, result);
            if (s->phase != PHASE_DATA) continue;
            ++s->program.lost_clocks;
            LowProgram& g = s->program;
            if (g.silent_cells < 3) g.silent_frames[g.silent_cells] = frame_of(clock);
            ++g.silent_cells;
            g.last_silent_frame = frame_of(clock);
        }
        s->pending = 0;
        if (!s->cell_clock && s->phase == PHASE_DATA) ++s->program.lost_clocks;
        take_bit(s, s->cell_bit, s->clock, result);
        return true;
    }
    if (s->pending == 0) s->pending_clock = s->clock;
    if (++s->pending > LOW_LOST_MAX) {
        end_program(s, true, result);
        return false;
    }
    return true;
}

void begin_cell(RateState* s, uint64_t clock, bool real) {
    s->clock = clock;
    s->cell_pulse = real;
    s->cell_clock = real;
    s->cell_bit = 0;
}

void leader_pulse(RateState* s, uint32_t frame, bool held);

// A pulse at `frame` while the cells are followed.
void cell_pulse(RateState* s, uint32_t frame, LowResult* result) {
    const uint64_t at = uint64_t{frame} * LOW_FRACTION;
    for (;;) {
        const uint64_t rel = at - s->clock;
        if (rel < s->period / 4) return;  // the clock pulse's own, or a click before the window
        if (rel < 3 * uint64_t{s->period} / 4) {
            s->cell_bit = 1;
            s->cell_pulse = true;
            s->last_pulse = frame;
            return;
        }
        if (!close_cell(s, result)) {
            leader_pulse(s, frame, false);
            return;
        }
        const uint64_t predicted = s->clock + s->period;
        if (at < predicted + s->period / 4) {
            // The next clock pulse: the period follows it by a sixteenth of the difference,
            // within an eighth of the leader's.
            const int64_t error = static_cast<int64_t>(at) - static_cast<int64_t>(predicted);
            int64_t period = static_cast<int64_t>(s->period) + error / 16;
            const int64_t lock = s->lock_period;
            const int64_t low = lock - lock / 8;
            const int64_t high = lock + lock / 8;
            period = period < low ? low : period > high ? high : period;
            s->period = static_cast<uint32_t>(period);
            begin_cell(s, at, true);
            s->last_pulse = frame;
            return;
        }
        begin_cell(s, predicted, false);  // its clock pulse did not come
    }
}

// A pulse at `frame` in the leader search; `held` while the other rate is inside a program, when
// a run of intervals may begin at it but none goes on. So a held search and a fresh one leave the
// same run after a pulse, which lets a span of the recording start in a fresh one (decode_span).
void leader_pulse(RateState* s, uint32_t frame, bool held) {
    const uint64_t gap = uint64_t{frame - s->run_last} * LOW_FRACTION;
    if (s->have_run && !held && gap < s->timing.period / 4) return;  // the pulse's own ringing, or a click
    const uint64_t spread = gap * s->intervals > s->interval_sum ? gap * s->intervals - s->interval_sum
                                                                 : s->interval_sum - gap * s->intervals;
    const bool regular = s->have_run && !held && gap >= s->timing.interval_min && gap <= s->timing.interval_max &&
                         (s->intervals == 0 || spread <= s->interval_sum / 8);
    if (!regular) {
        s->have_run = true;
        s->run_start = frame;
        s->run_last = frame;
        s->intervals = 0;
        s->interval_sum = 0;
        return;
    }
    ++s->intervals;
    s->interval_sum += gap;
    s->run_last = frame;
    if (s->intervals < LOW_LOCK_INTERVALS) return;
    // A leader: its cells so far were zero bits.
    s->lock_period = static_cast<uint32_t>(s->interval_sum / LOW_LOCK_INTERVALS);
    s->period = s->lock_period;
    s->program = LowProgram();
    s->program.rate = s->rate;
    s->program.leader_frame = s->run_start;
    s->program.period = s->lock_period;
    s->program.first_byte = s->room->byte_count;
    s->phase = PHASE_ZEROS;
    s->zeros = LOW_LOCK_INTERVALS;
    s->shift = 0;
    s->pending = 0;
    s->last_pulse = frame;
    begin_cell(s, uint64_t{frame} * LOW_FRACTION, true);
}

void take_pulse(RateState* s, uint32_t frame, bool other_in_program, LowResult* result) {
    if (s->phase == PHASE_LEADER) {
        leader_pulse(s, frame, other_in_program);
    } else {
        cell_pulse(s, frame, result);
    }
}

// The end of a span: a program or a leader in force ends there. `ended`: by the silence the span
// ends in, as the next pulse would end it; false at the end of the recording.
// Returns whether one ended there.
bool finish_rate(RateState* s, bool ended, LowResult* result) {
    if (s->phase == PHASE_LEADER) return false;
    if (s->cell_pulse && !close_cell(s, result)) return false;
    if (s->phase == PHASE_LEADER) return false;
    end_program(s, ended, result);
    return true;
}

// The levels of frames [from, from + n) into out[0, n), as read_level gives them.
void low_read_levels_scalar_impl(const unsigned char* data, const FrameLayout& layout, uint32_t from, uint32_t n,
                                 int16_t* out) {
    size_t cursor = size_t{from} * frame_bytes(layout);
    for (uint32_t i = 0; i < n; ++i) out[i] = read_level(data, layout, &cursor);
}

#if KORVEL_USE_SSE2
// Of two samples a frame, the one read_level keeps: the farther out on the side of zero of the
// first.
inline __m128i fold_levels(__m128i a, __m128i b) {
    const __m128i negative = _mm_cmpgt_epi16(_mm_setzero_si128(), a);
    return _mm_or_si128(_mm_and_si128(negative, _mm_min_epi16(a, b)), _mm_andnot_si128(negative, _mm_max_epi16(a, b)));
}
#endif

void read_levels(const unsigned char* data, const FrameLayout& layout, uint32_t from, uint32_t n, int16_t* out) {
    if (n == 0) return;  // a recording without frames may hold no data at all
    uint32_t i = 0;
#if KORVEL_USE_SSE2
    // Eight frames at a time; the samples are little-endian, as the processor's own.
    const unsigned char* p = data + size_t{from} * frame_bytes(layout);
    const __m128i bias = _mm_set1_epi16(128);
    __m128i* to = reinterpret_cast<__m128i*>(out);
    if (layout.wide && !layout.two_samples) {
        memcpy(out, p, 2 * size_t{n});
        return;
    }
    if (!layout.wide && !layout.two_samples) {
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            _mm_storeu_si128(to + i / 8, _mm_sub_epi16(_mm_unpacklo_epi8(v, _mm_setzero_si128()), bias));
            _mm_storeu_si128(to + i / 8 + 1, _mm_sub_epi16(_mm_unpackhi_epi8(v, _mm_setzero_si128()), bias));
        }
    } else if (!layout.wide) {
        for (; i + 8 <= n; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * size_t{i}));
            const __m128i a = _mm_sub_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), bias);
            const __m128i b = _mm_sub_epi16(_mm_srli_epi16(v, 8), bias);
            _mm_storeu_si128(to + i / 8, fold_levels(a, b));
        }
    } else {
        for (; i + 8 <= n; i += 8) {
            const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * size_t{i}));
            const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * size_t{i} + 16));
            const __m128i a =
                _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(v0, 16), 16), _mm_srai_epi32(_mm_slli_epi32(v1, 16), 16));
            const __m128i b = _mm_packs_epi32(_mm_srai_epi32(v0, 16), _mm_srai_epi32(v1, 16));
            _mm_storeu_si128(to + i / 8, fold_levels(a, b));
        }
    }
#endif
    low_read_levels_scalar_impl(data, layout, from + i, n - i, out + i);
}

// The pulse mask of the frames from `at` on, a chunk at a time: levels[0, lag) hold the lag frames
// before the chunk (silence before the first frame of the recording), so that a span started
// anywhere gives the mask of one pass over the whole recording.
struct MaskReader {
    const unsigned char* data;
    FrameLayout layout;
    uint32_t frame_count;
    uint32_t lag;
    int16_t pulse_level;
    int16_t levels[LOW_LAG_MAX + CHUNK];
    uint64_t masks[CHUNK_WORDS];

    void start(uint32_t at) {
        const uint32_t known = at < lag ? at : lag;
        memset(levels, 0, sizeof(int16_t) * (lag - known));
        read_levels(data, layout, at - known, known, levels + (lag - known));
    }
    // The chunk of n frames from `at`, which follows the one read before (or start(at)).
    void read(uint32_t at, uint32_t n) {
        read_levels(data, layout, at, n, levels + lag);
        low_pulse_mask(levels, lag, n, pulse_level, masks);
    }
    void next() { memmove(levels, levels + CHUNK, lag * sizeof(int16_t)); }
};

// The first frame at or after i in the chunk's mask of n frames, or n.
inline uint32_t next_in_mask(const uint64_t* masks, uint32_t i, uint32_t n) {
    const uint32_t words = (n + 63) / 64;
    uint32_t w = i / 64;
    if (w >= words) return n;
    uint64_t word = masks[w] & (~uint64_t{0} << (i % 64));
    while (word == 0 && ++w < words) word = masks[w];
    if (word == 0) return n;
    const uint32_t at = w * 64 + lowest_bit(word);
    return at < n ? at : n;
}

// The frames of silence a span may start after: longer than any program's dropout and any
// leader's interval at either rate, so that whatever the rules were doing before it, the first
// pulse after it leaves them as a fresh start does.
uint32_t quiet_frames_of(uint32_t sample_rate) { return static_cast<uint32_t>(uint64_t{sample_rate} * 40 / 1000); }

// The first frame q >= from such that no frame of [q - quiet, q) can begin a pulse; the
// recording's length when there is none.
uint32_t find_quiet(MaskReader* reader, uint32_t from, uint32_t quiet) {
    const uint32_t begin = from > quiet ? from - quiet : 0;
    uint64_t last = begin;  // no frame of [last, the frame looked at) can begin a pulse
    reader->start(begin);
    for (uint32_t at = begin; at < reader->frame_count; at += CHUNK) {
        const uint32_t n = reader->frame_count - at < CHUNK ? reader->frame_count - at : CHUNK;
        reader->read(at, n);
        uint32_t i = 0;
        for (;;) {
            const uint32_t next = next_in_mask(reader->masks, i, n);
            const uint64_t q = last + quiet > from ? last + quiet : from;
            if (q <= uint64_t{at} + next) return static_cast<uint32_t>(q);
            if (next == n) break;
            last = uint64_t{at} + next + 1;
            i = next + 1;
        }
        reader->next();
    }
    return reader->frame_count;
}

// Frames [from, to) through the rules of both rates; `last`: the span ends with the recording.
// open_end[r]: a program or leader of rate r was in force at its end, and is the last it stored.
void decode_span(MaskReader* reader, uint32_t from, uint32_t to, uint32_t dead, bool last, RateState states[],
                 LowResult* result, bool open_end[]) {
    reader->start(from);
    uint64_t next_allowed = from;  // the first frame that can begin a pulse
    for (uint32_t at = from; at < to; at += CHUNK) {
        const uint32_t n = to - at < CHUNK ? to - at : CHUNK;
        reader->read(at, n);
        uint32_t i = next_allowed > at ? static_cast<uint32_t>(next_allowed - at) : 0;
        while (i < n) {
            const uint32_t found = next_in_mask(reader->masks, i, n);
            if (found == n) break;
            const uint32_t frame = at + found;
            ++result->pulses;
            const bool in_500 = states[LOW_500].phase == PHASE_DATA;
            const bool in_250 = states[LOW_250].phase == PHASE_DATA;
            take_pulse(&states[LOW_500], frame, in_250, result);
            take_pulse(&states[LOW_250], frame, in_500, result);
            next_allowed = uint64_t{frame} + dead;
            i = found + dead;
        }
        reader->next();
    }
    for (int r = 0; r < LOW_RATE_COUNT; ++r) open_end[r] = finish_rate(&states[r], !last, result);
}

void init_states(RateState states[], uint32_t sample_rate, LowRoom rooms[]) {
    for (int r = 0; r < LOW_RATE_COUNT; ++r) {
        states[r] = RateState();
        states[r].rate = static_cast<LowRate>(r);
        states[r].timing = low_timing(sample_rate, states[r].rate);
        states[r].room = &rooms[r];
        rooms[r].byte_count = 0;
        rooms[r].program_count = 0;
    }
}

}  // namespace

void low_read_levels(const unsigned char* data, const FrameLayout& layout, uint32_t from, uint32_t n, int16_t* out) {
    read_levels(data, layout, from, n, out);
}

void low_read_levels_scalar(const unsigned char* data, const FrameLayout& layout, uint32_t from, uint32_t n,
                            int16_t* out) {
    low_read_levels_scalar_impl(data, layout, from, n, out);
}

LowPulseTiming low_pulse_timing(uint32_t sample_rate) {
    LowPulseTiming t;
    const uint32_t lag = static_cast<uint32_t>((uint64_t{sample_rate} * 3 + 10000) / 20000);  // 0.15 ms, rounded
    t.lag = lag < 1 ? 1 : lag > LOW_LAG_MAX ? LOW_LAG_MAX : lag;
    const uint32_t dead = static_cast<uint32_t>(uint64_t{sample_rate} * 4 / 10000);  // 0.4 ms
    t.dead = dead < 1 ? 1 : dead;
    return t;
}

LowTiming low_timing(uint32_t sample_rate, LowRate rate) {
    LowTiming t;
    const uint64_t cell_ms = rate == LOW_500 ? 2 : 4;
    t.period = static_cast<uint32_t>(uint64_t{sample_rate} * LOW_FRACTION * cell_ms / 1000);
    t.interval_min = t.period - t.period * 15 / 100;
    t.interval_max = t.period + t.period * 15 / 100;
    return t;
}

int16_t low_pulse_level(int min_level, int max_level) {
    const int low = min_level < 0 ? -min_level : min_level;
    const int high = max_level < 0 ? -max_level : max_level;
    int level = (low > high ? low : high) * 2 / 5;
    if (level < 1) level = 1;
    if (level > 32766) level = 32766;  // the saturating difference of the kernel still tells
    return static_cast<int16_t>(level);
}

namespace {

uint64_t half_cell_frames(uint32_t sample_rate, LowRate rate) {
    const uint64_t half = low_timing(sample_rate, rate).period / (2 * LOW_FRACTION);
    return half < 1 ? 1 : half;
}

// The programs and bytes of a span of `frames` frames (see low_byte_room).
uint32_t span_programs(uint32_t frames, uint32_t sample_rate, LowRate rate) {
    return static_cast<uint32_t>(frames / (LOW_LOCK_INTERVALS * half_cell_frames(sample_rate, rate)) + 1);
}

uint32_t span_bytes(uint32_t frames, uint32_t sample_rate, LowRate rate) {
    return static_cast<uint32_t>(frames / (8 * half_cell_frames(sample_rate, rate))) +
           span_programs(frames, sample_rate, rate);
}

}  // namespace

// The room of the whole recording holds the rooms of its spans, each sized for its own frames:
// the sums of their parts, with one more program (and byte) for each span.
uint32_t low_program_room(uint32_t frame_count, uint32_t sample_rate, LowRate rate) {
    return span_programs(frame_count, sample_rate, rate) + LOW_SPANS_MAX - 1;
}

uint32_t low_byte_room(uint32_t frame_count, uint32_t sample_rate, LowRate rate) {
    return span_bytes(frame_count, sample_rate, rate) + LOW_SPANS_MAX - 1;
}

int low_spans_for(uint32_t frame_count, unsigned processors) {
    return 1 + threads_for(frame_count, LOW_SPAN_FRAMES, LOW_SPANS_MAX - 1, processors);
}

void low_pulse_mask_scalar(const int16_t* levels, uint32_t lag, uint32_t n, int16_t pulse_level, uint64_t* masks) {
    const uint32_t words = (n + 63) / 64;
    for (uint32_t w = 0; w < words; ++w) masks[w] = 0;
    for (uint32_t i = 0; i < n; ++i) {
        int d = static_cast<int>(levels[lag + i]) - static_cast<int>(levels[i]);
        if (d < 0) d = -d;
        if (d > pulse_level) masks[i / 64] |= uint64_t{1} << (i % 64);
    }
}

void low_pulse_mask(const int16_t* levels, uint32_t lag, uint32_t n, int16_t pulse_level, uint64_t* masks) {
#if KORVEL_USE_SSE2
    const uint32_t whole = n / 64 * 64;
    const __m128i limit = _mm_set1_epi16(pulse_level);
    const __m128i zero = _mm_setzero_si128();
    for (uint32_t i = 0; i < whole; i += 64) {
        uint64_t word = 0;
        for (uint32_t k = 0; k < 64; k += 16) {
            const int16_t* now = levels + lag + i + k;
            const int16_t* before = levels + i + k;
            // |now - before|, saturated: a difference beyond the 16 bits still lies above any
            // pulse level the decoder is given (at most 32766).
            const __m128i d0 = _mm_subs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(now)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(before)));
            const __m128i d1 = _mm_subs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(now + 8)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(before + 8)));
            const __m128i a0 = _mm_max_epi16(d0, _mm_subs_epi16(zero, d0));
            const __m128i a1 = _mm_max_epi16(d1, _mm_subs_epi16(zero, d1));
            const __m128i above = _mm_packs_epi16(_mm_cmpgt_epi16(a0, limit), _mm_cmpgt_epi16(a1, limit));
            word |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(above))} << k;
        }
        masks[i / 64] = word;
    }
    if (whole < n) low_pulse_mask_scalar(levels + whole, lag, n - whole, pulse_level, masks + whole / 64);
#else
    low_pulse_mask_scalar(levels, lag, n, pulse_level, masks);
#endif
}

namespace {

// What the threads of one decoding share: the spans' bounds, rooms and results, and the two lists
// of work they take from in turn (the spans' starts, then the spans).
struct SpanWork {
    const unsigned char* data;
    FrameLayout layout;
    uint32_t frame_count;
    uint32_t sample_rate;
    int16_t pulse_level;
    int spans;
    LowRoom* caller_rooms;
    uint32_t starts[LOW_SPANS_MAX + 1];
    LowRoom rooms[LOW_SPANS_MAX][LOW_RATE_COUNT];
    LowResult results[LOW_SPANS_MAX];
    bool open_end[LOW_SPANS_MAX][LOW_RATE_COUNT];
    std::atomic<int> next_start{1};
    std::atomic<int> starts_done{1};
    std::atomic<int> next_span{0};
};

MaskReader reader_of(const SpanWork& w) {
    MaskReader reader;
    reader.data = w.data;
    reader.layout = w.layout;
    reader.frame_count = w.frame_count;
    reader.lag = low_pulse_timing(w.sample_rate).lag;
    reader.pulse_level = w.pulse_level;
    return reader;
}

// Span k through the rules, in its parts of the caller's rooms: after those of the spans before
// it, each sized for its own frames.
void run_span(SpanWork* w, int k) {
    for (int r = 0; r < LOW_RATE_COUNT; ++r) {
        const LowRate rate = static_cast<LowRate>(r);
        uint32_t bytes = 0;
        uint32_t programs = 0;
        for (int j = 0; j < k; ++j) {
            bytes += span_bytes(w->starts[j + 1] - w->starts[j], w->sample_rate, rate);
            programs += span_programs(w->starts[j + 1] - w->starts[j], w->sample_rate, rate);
        }
        const uint32_t frames = w->starts[k + 1] - w->starts[k];
        LowRoom& room = w->rooms[k][r];
        room.bytes = w->caller_rooms[r].bytes + bytes;
        room.byte_frames = w->caller_rooms[r].byte_frames + bytes;
        room.byte_capacity = span_bytes(frames, w->sample_rate, rate);
        room.programs = w->caller_rooms[r].programs + programs;
        room.program_capacity = span_programs(frames, w->sample_rate, rate);
    }
    MaskReader reader = reader_of(*w);
    RateState states[LOW_RATE_COUNT];
    init_states(states, w->sample_rate, w->rooms[k]);
    decode_span(&reader, w->starts[k], w->starts[k + 1], low_pulse_timing(w->sample_rate).dead, k == w->spans - 1,
                states, &w->results[k], w->open_end[k]);
}

// A thread's turn: the starts it can take, then, once every start is known, the spans.
void span_worker(void* arg) {
    SpanWork* w = static_cast<SpanWork*>(arg);
    MaskReader reader = reader_of(*w);
    const uint32_t quiet = quiet_frames_of(w->sample_rate);
    for (int k; (k = w->next_start.fetch_add(1)) < w->spans;) {
        const uint64_t nominal = uint64_t{w->frame_count} * static_cast<uint64_t>(k) / static_cast<uint64_t>(w->spans);
        w->starts[k] = find_quiet(&reader, static_cast<uint32_t>(nominal), quiet);
        w->starts_done.fetch_add(1, std::memory_order_release);
    }
    while (w->starts_done.load(std::memory_order_acquire) < w->spans) spin_pause();
    for (int k; (k = w->next_span.fetch_add(1)) < w->spans;) run_span(w, k);
}

// The spans' programs and bytes moved together in order, as one pass leaves them. A program in
// force at a span's end, which that end ended as silence would, is ended so only when a pulse
// follows somewhere after it: at the end of the recording it is not.
LowResult join_spans(SpanWork* w) {
    LowResult result;
    bool pulses_after[LOW_SPANS_MAX];
    bool later = false;
    for (int k = w->spans - 1; k >= 0; --k) {
        pulses_after[k] = later;
        later = later || w->results[k].pulses > 0;
    }
    for (int r = 0; r < LOW_RATE_COUNT; ++r) {
        LowRoom& room = w->caller_rooms[r];
        uint32_t bytes = 0;
        uint32_t programs = 0;
        for (int k = 0; k < w->spans; ++k) {
            const LowRoom& part = w->rooms[k][r];
            memmove(room.bytes + bytes, part.bytes, part.byte_count);
            memmove(room.byte_frames + bytes, part.byte_frames, sizeof(uint32_t) * part.byte_count);
            for (uint32_t p = 0; p < part.program_count; ++p) {
                LowProgram program = part.programs[p];
                program.first_byte += bytes;
                if (p + 1 == part.program_count && w->open_end[k][r] && !pulses_after[k]) program.ended = false;
                room.programs[programs + p] = program;
            }
            bytes += part.byte_count;
            programs += part.program_count;
        }
        room.byte_count = bytes;
        room.program_count = programs;
    }
    for (int k = 0; k < w->spans; ++k) {
        result.pulses += w->results[k].pulses;
        for (int r = 0; r < LOW_RATE_COUNT; ++r) {
            result.programs[r] += w->results[k].programs[r];
            result.leaders[r] += w->results[k].leaders[r];
        }
        result.room_short = result.room_short || w->results[k].room_short;
    }
    return result;
}

}  // namespace

LowResult decode_low_speed(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                           uint32_t sample_rate, int16_t pulse_level, LowRoom rooms[LOW_RATE_COUNT],
                           const LowThreads& threads) {
    int spans = threads.spans < 0 ? low_spans_for(frame_count, threads.processors) : threads.spans;
    if (spans > LOW_SPANS_MAX) spans = LOW_SPANS_MAX;
    // Spans need the room of the whole recording, so that each has its own part of it.
    for (int r = 0; r < LOW_RATE_COUNT; ++r) {
        const LowRate rate = static_cast<LowRate>(r);
        if (rooms[r].byte_capacity < low_byte_room(frame_count, sample_rate, rate) ||
            rooms[r].program_capacity < low_program_room(frame_count, sample_rate, rate))
            spans = 1;
    }
    SpanWork w;
    w.data = data;
    w.layout = layout;
    w.frame_count = frame_count;
    w.sample_rate = sample_rate;
    w.pulse_level = pulse_level;
    if (spans <= 1) {
        LowResult result;
        MaskReader reader = reader_of(w);
        RateState states[LOW_RATE_COUNT];
        init_states(states, sample_rate, rooms);
        bool open_end[LOW_RATE_COUNT];
        decode_span(&reader, 0, frame_count, low_pulse_timing(sample_rate).dead, true, states, &result, open_end);
        return result;
    }
    w.spans = spans;
    w.caller_rooms = rooms;
    w.starts[0] = 0;
    w.starts[spans] = frame_count;
    {
        ThreadGroup groups[SPAN_GROUPS];
        int left = spans - 1;
        for (int g = 0; g < SPAN_GROUPS && left > 0; ++g) {
            const int n = left < GROUP_THREADS ? left : GROUP_THREADS;
            start_threads(&groups[g], n, span_worker, &w);
            left -= n;
        }
        span_worker(&w);
        for (int g = 0; g < SPAN_GROUPS; ++g) join_threads(&groups[g]);
    }
    return join_spans(&w);
}

}  // namespace korvel
