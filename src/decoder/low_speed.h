// The low-speed decoder: 500-baud (Level II, the Model III at "L") and 250-baud (Level I)
// recordings, held apart from the high-speed rules. At low speed every bit is a cell that begins
// with a clock pulse; a 1 has a second pulse, the data pulse, half a cell after it, a 0 has none.
// A leader is a run of zero bytes (clock pulses alone, one cell apart), then the sync byte A5,
// then the program's bytes, 8 bits each, the most significant first, with no start bit.
//
// One pass over the frames finds the pulses, of either polarity, and gives each to the rules of
// both rates, which differ only in their timing:
//   - a pulse is the first frame whose level differs from the level 0.15 ms before by more than
//     the pulse level (a pulse is two-sided, so it swings by about twice its height in that time,
//     while hum and a DC offset hardly change the level at all); the frames of the next 0.4 ms
//     belong to the same pulse (its second side and its ringing). 0.15 ms spans both sides of a
//     pulse as a recorder gives it back, however the frames fall on it: at 11,025 frames a second
//     the smallest such swing of a pulse is still 0.84 times its height, against 0.53 over
//     0.1 ms;
//   - the leader search takes LOW_LOCK_INTERVALS pulses in a row, each a cell after the one before
//     within 15 % of the rate's nominal cell and within an eighth of the run's mean, as a leader,
//     and measures the cell, the bit period, on them: a recorder a few per cent fast or slow reads
//     right;
//   - from then on the cells follow the measured period. After a cell's clock pulse, as the
//     machine's loader does after it (it waits, clears the cassette latch, waits again and reads
//     the latch), a pulse from a quarter to three quarters of a cell after it makes the bit a 1;
//     a pulse before that window is part of the clock pulse (ignored); the first pulse after it
//     is the next cell's clock pulse when it comes within a quarter of a cell of where the period
//     puts it, and the period follows it by a sixteenth of the difference. A clock pulse that does
//     not come (a dropout) is supplied where the period puts it, for at most LOW_LOST_MAX cells in
//     a row with no pulse at all; a longer silence ends the program, its pulse-less cells left out;
//   - the sync byte counts after at least LOW_LEADER_ZEROS zero bits in a row: from then on bits
//     are shifted in until the last eight read A5, as the Model III's loader does. Then the bytes.
//
// While one rate is inside a program (after its sync byte), the other rate's leader search waits:
// inside a low-speed program another rate's leader is data (a 250-baud program's run of 1 bits is
// a train of pulses 2 ms apart, a 500-baud leader to look at).
//
// Memory: the caller gives each rate its room (LowRoom); the decoding allocates nothing, and past
// its room it counts what it finds without storing it, as the high-speed decoding does with its
// places.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../input/levels.h"

namespace korvel {

enum LowRate : uint8_t { LOW_500 = 0, LOW_250 = 1 };
constexpr int LOW_RATE_COUNT = 2;

// 500 or 250.
inline unsigned low_rate_baud(LowRate rate) { return rate == LOW_500 ? 500u : 250u; }

constexpr uint8_t LOW_SYNC_BYTE = 0xA5;
// Zero bits in a row that must come before the sync byte is looked for (the Model III's loader
// wants as many; the Model I's wants none, and a tape written by either has hundreds).
constexpr uint32_t LOW_LEADER_ZEROS = 64;
// Regular intervals between pulses that make a leader and measure its period.
constexpr uint32_t LOW_LOCK_INTERVALS = 32;
// Cells in a row without any pulse that a program or a leader goes on through (a dropout); one
// more ends it.
constexpr uint32_t LOW_LOST_MAX = 3;
// Levels are compared with the level this many frames before at most (0.15 ms at 106,000 frames
// a second; above, less than 0.15 ms).
constexpr uint32_t LOW_LAG_MAX = 16;
// A long recording is cut into spans decoded at the same time, one for every LOW_SPAN_FRAMES
// frames, at most LOW_SPANS_MAX.
constexpr uint32_t LOW_SPAN_FRAMES = 2u << 20;
constexpr int LOW_SPANS_MAX = 16;
// Positions and periods are counted in 256ths of a frame.
constexpr uint32_t LOW_FRACTION = 256;

// How pulses are found at a sample rate: the frames between the two levels compared, the frames
// after a pulse's first that belong to it.
struct LowPulseTiming {
    uint32_t lag = 1;
    uint32_t dead = 1;
};

LowPulseTiming low_pulse_timing(uint32_t sample_rate);

// One rate's cells at a sample rate, in 256ths of a frame.
struct LowTiming {
    uint32_t period = 0;        // the nominal cell: 2 ms at 500 baud, 4 ms at 250
    uint32_t interval_min = 0;  // the leader's intervals: within 15 % of it
    uint32_t interval_max = 0;
};

LowTiming low_timing(uint32_t sample_rate, LowRate rate);

// The pulse level of a recording whose samples run from min_level to max_level: two fifths of the
// largest sample's distance from zero (at least 1). A pulse's swing over 0.15 ms is 0.84 of its
// height at the least (above); hum and noise raise the largest sample, and the margin keeps a
// pulse above the level with hum of half its height.
int16_t low_pulse_level(int min_level, int max_level);

// One program found at one rate, or a leader whose sync byte never came.
struct LowProgram {
    LowRate rate = LOW_500;
    bool has_sync = false;      // false: a leader without its program; no bytes
    bool ended = false;         // false: the recording ended inside it
    uint32_t leader_frame = 0;  // the first pulse of the run of intervals that made the leader
    uint32_t sync_frame = 0;    // the clock pulse of the sync byte's last bit (0 without sync)
    uint32_t end_frame = 0;     // its last pulse
    uint32_t period = 0;        // the bit period measured on the leader, 256ths of a frame
    uint32_t leader_bits = 0;   // zero bits in a row before the sync byte (or to its end)
    uint32_t first_byte = 0;    // the index of its first byte in the room's bytes (where it would be)
    uint32_t byte_count = 0;    // its bytes, the last one completed with 0 bits when last_bits < 8
    uint8_t last_bits = 8;      // the bits of its last byte that the recording holds (1 to 8)
    uint32_t lost_clocks = 0;   // cells of its data whose clock pulse was supplied (a dropout)
    // Cells of its data without any pulse, read as 0 bits that the recording does not prove (a
    // dropout may have taken a data pulse with the clock pulse): how many, where the first three
    // and the last began (the frame their clock pulse was supplied at).
    uint32_t silent_cells = 0;
    uint32_t silent_frames[3] = {0, 0, 0};
    uint32_t last_silent_frame = 0;
};

// The caller's room for one rate: bytes[0, byte_capacity) and byte_frames beside them (the frame
// of the clock pulse of each byte's first bit), programs[0, program_capacity). The decoding sets
// the counts to 0 first and counts everything it finds; what lies past a capacity is not stored.
// The bytes of all programs follow one another in order.
struct LowRoom {
    unsigned char* bytes = nullptr;
    uint32_t* byte_frames = nullptr;
    uint32_t byte_capacity = 0;
    uint32_t byte_count = 0;
    LowProgram* programs = nullptr;
    uint32_t program_capacity = 0;
    uint32_t program_count = 0;
};

// Room that holds everything a recording of frame_count frames can give at `rate`: a byte takes
// 8 cells, and no cell is shorter than half the nominal one; a program takes a leader of
// LOW_LOCK_INTERVALS cells at least.
// (Both with one more for each span the recording may be cut into.)
uint32_t low_byte_room(uint32_t frame_count, uint32_t sample_rate, LowRate rate);
uint32_t low_program_room(uint32_t frame_count, uint32_t sample_rate, LowRate rate);

struct LowResult {
    uint32_t programs[LOW_RATE_COUNT] = {0, 0};  // with their sync byte, by rate
    uint32_t leaders[LOW_RATE_COUNT] = {0, 0};   // leaders without their program
    uint32_t pulses = 0;                         // pulses found
    bool room_short = false;                     // a room was too small for what was found
};

// How a decoding shares its work: spans -1, as many as the size of the recording pays for on
// `processors` processors (0: as many as the system says it has); 0 or 1, one pass on the calling
// thread. Each span after the first starts after the first stretch of silence (40 ms without a
// frame that can begin a pulse) from its share of the recording on, where the rules of one pass
// are as fresh as at the recording's start, and the spans are joined in order: the outcome is
// that of one pass, whatever the choice. Spans need rooms of the whole recording's size
// (low_byte_room, low_program_room); with less, the decoding is one pass.
struct LowThreads {
    int spans = -1;
    unsigned processors = 0;
};

// The spans that pay for frame_count frames: one for every LOW_SPAN_FRAMES, at most
// LOW_SPANS_MAX, never more than the processors.
int low_spans_for(uint32_t frame_count, unsigned processors);

// Decodes frame_count frames of `data`, read with `layout` from its first byte, at both rates:
// rooms[LOW_500] and rooms[LOW_250] receive what each finds. pulse_level: low_pulse_level of the
// recording's levels.
LowResult decode_low_speed(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                           uint32_t sample_rate, int16_t pulse_level, LowRoom rooms[LOW_RATE_COUNT],
                           const LowThreads& threads = LowThreads());

// The frames whose level differs from the level `lag` frames before by more than pulse_level
// (frames before the first read as level 0): bit i % 64 of masks[i / 64] for frame i of
// levels[lag, lag + n), levels[0, lag) holding the frames before them. n a multiple of 64 or the
// last word's high bits 0. The decoding's kernel, with its scalar twin below.
void low_pulse_mask(const int16_t* levels, uint32_t lag, uint32_t n, int16_t pulse_level, uint64_t* masks);
void low_pulse_mask_scalar(const int16_t* levels, uint32_t lag, uint32_t n, int16_t pulse_level, uint64_t* masks);

// The levels of frames [from, from + n) of `data` into out[0, n), as read_level gives them: the
// decoding's reader, eight frames at once with SSE2, and its scalar twin.
void low_read_levels(const unsigned char* data, const FrameLayout& layout, uint32_t from, uint32_t n, int16_t* out);
void low_read_levels_scalar(const unsigned char* data, const FrameLayout& layout, uint32_t from, uint32_t n,
                            int16_t* out);

}  // namespace korvel
