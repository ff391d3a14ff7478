// The cassette decoder. Every frame's level passes once, in order, through the phase in force:
// LEADER_SEARCH finds a leader and its polarity, SYNC_SEARCH shifts bits until they read 0x7F,
// FIRST_BIT reads the first data bit, DATA gathers bytes until the signal pauses; then a new
// leader search. Each bit is one cycle, counted in frames from edge to edge.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../common/memory.h"
#include "../input/levels.h"
#include "cas_image.h"
#include "debug_trace.h"
#include "timing.h"

namespace korvel {

// The decoder's marker: the edge tracker's memory, and by its value the phase, as the debug
// trace shows it.
enum EdgeMarker : uint8_t {
    MARK_IDLE = 0x80,
    MARK_LEADER_ABOVE = 0xA5,
    MARK_LEADER_BELOW = 0x5A,
    MARK_SYNC_ABOVE = 0xCD,
    MARK_SYNC_BELOW = 0x33,
    MARK_DATA_ABOVE = 0xF5,
    MARK_DATA_BELOW = 0x0B,
};

enum DecoderPhase { LEADER_SEARCH, SYNC_SEARCH, FIRST_BIT, DATA };

enum Polarity { POLARITY_NONE, RISING, FALLING };

constexpr uint8_t LEADER_PAIRS = 64;
constexpr uint8_t GAP_LIMIT = 255;

// A program's own limit between the first halves of its 1 and its 0 cycles. Where no edge ends a
// bit's cycle (the last bit of a program, the last bit of the sync byte before the pause) or an
// edge after it is not to be trusted, the bit is decided from the first half of its cycle: the
// frames from the edge that began it to the opposite transition. A DC offset or an uneven
// waveform moves that transition, so the limit is measured on the program's own leader: the
// sync search takes the first half of every cycle it times, and the limit is halfway between
// the mean first half of its 1 cycles and that of its 0 cycles. With fewer than
// HALF_SAMPLES_MIN of either kind, the limit is half of bit_split. Halves are counted in 16ths
// of a frame.
constexpr uint16_t HALF_SAMPLES_MIN = 16;
constexpr uint16_t HALF_SAMPLES_MAX = 4095;  // the sums of 255-frame halves stay within 20 bits
constexpr int HALF_UNIT = 16;

// What the sync search measured of the program's first halves: their sums and counts, 1 cycles
// first.
struct HalfSums {
    uint32_t sum[2] = {0, 0};     // [0]: the 1 cycles', [1]: the 0 cycles'
    uint32_t second[2] = {0, 0};  // the same of their second halves (the cycle less its first half)
    uint16_t count[2] = {0, 0};
};

// The limit and the distance between the two means, in 16ths of a frame, that the halves give.
struct HalfLimit {
    uint16_t limit = 0;   // a first half of at most this many 16ths of a frame is a 1
    uint16_t spread = 0;  // the mean 0 half less the mean 1 half; 0 when not measured
    uint16_t second = 0;  // the same limit for the second halves
};

// The limit of `sums`, or half of bit_split when they hold too few halves of either kind.
HalfLimit half_limit_of(const HalfSums& sums, const TimingWindows& windows);

// A half of `half` frames against a limit: a 1 or a 0.
inline uint8_t bit_of_half(uint8_t half, uint16_t limit) { return HALF_UNIT * half <= limit ? 1 : 0; }

// The cycles of a program's data that are doubtful: whose length lies within doubt_margin of
// bit_split (bit_split - margin < length <= bit_split + margin, none when the margin is 0), or one
// of whose halves, against the program's limits, gives the other bit than its length. The first
// few are noted by frame.
constexpr int DOUBTFUL_NOTED = 3;
// An eighth of bit_split: none below 16,000 frames a second or so, where a frame is a tenth of a
// 1 cycle and a 1 of bit_split frames is as common as the edges' rounding makes it.
inline uint32_t doubt_margin(const TimingWindows& windows) { return windows.bit_split / 8u; }

// The doubtful test of one program in whole frames, worked out once: lengths from near_from on,
// near_span of them, lie close to bit_split; a first (second) half of at most first_max
// (second_max) frames is a 1's.
struct DoubtTest {
    uint32_t near_from = 0;
    uint32_t near_span = 0;
    uint32_t split = 0;
    uint32_t first_max = 0;
    uint32_t second_max = 0;
    bool halves = false;  // the limits were measured: no halves are judged without them
};

inline DoubtTest doubt_test(const TimingWindows& windows, const HalfLimit& limit) {
    DoubtTest t;
    const uint32_t margin = doubt_margin(windows);
    t.split = windows.bit_split;
    t.near_from = t.split + 1 - margin;
    t.near_span = 2 * margin;
    t.first_max = limit.limit / HALF_UNIT;  // HALF_UNIT * half <= limit, half a whole number
    t.second_max = limit.second / HALF_UNIT;
    t.halves = limit.spread != 0;
    return t;
}

// A data cycle of `length` frames whose first half was `half` frames (0: not measured): its length
// lies close to bit_split, or one of its halves, against the program's limits, gives the other
// bit than its length (a click inside a cycle cuts it in two cycles whose halves do not match).
// Without branches: the fast path asks it of every cycle.
inline bool doubtful(const DoubtTest& t, uint32_t length, uint32_t half) {
    const bool near = length - t.near_from < t.near_span;
    const bool one = length <= t.split;
    const bool judged = t.halves & (half != 0) & (half < length);
    const bool first_one = half <= t.first_max;
    const bool second_one = length - half <= t.second_max;
    return near | (judged & ((first_one != one) | (second_one != one)));
}

inline bool is_doubtful(const TimingWindows& windows, const HalfLimit& limit, uint32_t length, uint32_t half) {
    return doubtful(doubt_test(windows, limit), length, half);
}

// The doubtful cycles of a program: how many, the frames of the edges that ended the first, and
// which of the last 32 cycles an edge ended were (bit 0 the last).
struct Doubts {
    uint32_t count = 0;
    uint32_t frames[DOUBTFUL_NOTED] = {0, 0, 0};
    uint32_t recent = 0;
};

// The note of one data cycle ended by the edge at `frame`.
inline void note_cycle(Doubts* d, bool doubtful, uint32_t frame) {
    d->recent = (d->recent << 1) | (doubtful ? 1u : 0u);
    if (!doubtful) return;
    if (d->count < DOUBTFUL_NOTED) d->frames[d->count] = frame;
    ++d->count;
}

// Where one leader and its program lie in the recording, in frames counted from 0.
struct ProgramPlace {
    // The edge that ended the first of the 192 cycles that made the leader: the leader search's
    // edge that took cycle_in_group from 0 to 1 with no pair counted yet.
    uint32_t leader_frame = 0;
    // The edge that ended the last of them, on which the leader search found the leader.
    uint32_t found_frame = 0;
    // false: the recording ended in the sync search; sync_frame, last_edge_frame and
    // sync_offset are then 0.
    bool has_sync = false;
    // The edge on which shift_byte became FAST_SYNC.
    uint32_t sync_frame = 0;
    // The program's last edge in FIRST_BIT or DATA; sync_frame when none came.
    uint32_t last_edge_frame = 0;
    // The image offset of the program's sync byte.
    uint32_t sync_offset = 0;
    // The program's limit between the first halves of its 1 and 0 cycles (HalfLimit).
    uint16_t half_limit = 0;
    uint16_t half_spread = 0;
    // The first half the program's last bit was decided from when it ended (0: none was), and
    // that bit's place in the image (bit 0 of it is bit 7 of its first byte).
    uint8_t end_half = 0;
    uint64_t end_bit = 0;
    // Its doubtful data cycles.
    Doubts doubts;
};

// The caller's room for the places of the leaders found: records[0, capacity). The decoding
// sets count to 0 first and counts every leader found (the same as programs_found); records
// past the capacity are not stored, only counted.
struct ProgramPlaces {
    ProgramPlace* records = nullptr;
    uint32_t capacity = 0;
    uint32_t count = 0;
};

// What each phase waits for, by its marker: the phase x marker table. In every row one kind of
// level can change the state, a level below zero or one above trigger_level; a frame with
// neither changes nothing but the count (in S0 not even that). The fast path (decode_fast.cpp)
// rests on this, and its predicates name the rows they restate.
//
//   row  phase          marker                         waits for   the count of the other frames
//   L1   LEADER_SEARCH  MARK_LEADER_ABOVE              below       held at 255
//   L2   LEADER_SEARCH  MARK_IDLE, MARK_LEADER_BELOW   above (1)   held at 255
//   S0   SYNC_SEARCH    MARK_LEADER_ABOVE, FALLING     below       not counted
//   S1   SYNC_SEARCH    MARK_SYNC_ABOVE                below (2)   held at 255
//   S2   SYNC_SEARCH    any other                      above (2)   held at 255
//   F1   FIRST_BIT      MARK_DATA_ABOVE                below (2)   held at 255
//   F2   FIRST_BIT      any other                      above (2)   held at 255
//   D1   DATA           MARK_DATA_ABOVE                below (2)   up to GAP_LIMIT, which ends the program
//   D2   DATA           any other                      above (2)   up to GAP_LIMIT, which ends the program
//
// (1) Every such frame is an upward edge, whose cycle the leader search judges.
// (2) edge_rule with the phase's pair of markers: the crossing to the edge's side (above when
//     RISING, below when FALLING) is taken, and is an edge, only once the count has reached
//     cycle_min; the crossing back is always taken. S2 begins with MARK_LEADER_ABOVE when RISING,
//     F1 or F2 with the data marker the sync byte's edge set.
struct DecoderState {
    // The phase in force.
    DecoderPhase phase = LEADER_SEARCH;
    // The last leader's: RISING when every pair of its cycles differed, FALLING when every pair
    // was alike; POLARITY_NONE until the first leader. It decides which crossing is the edge.
    Polarity polarity = POLARITY_NONE;
    // The edge tracker's memory: the side of the last crossing taken, in the phase's pair of
    // values (the table above says what each waits for); the trace shows it.
    uint8_t marker = MARK_IDLE;
    // Frames since the last edge: the length of the cycle the next edge ends. Held at 255, but
    // in DATA, where it reaching GAP_LIMIT ends the program.
    uint8_t cycle_count = 0;
    // The leader search takes its cycles in groups of three: the next edge ends the group's
    // first cycle (0; it is only held to the window), its second (1; kept in prev_cycle) or its
    // third (2; compared with the second, which makes a pair).
    uint8_t cycle_in_group = 0;
    // The length of the group's second cycle.
    uint8_t prev_cycle = 0;
    // The pairs of the current run of cycles; LEADER_PAIRS of them make a leader.
    uint8_t pair_count = 0;
    // Of those, the pairs whose two cycles lie within cycle_tolerance of each other, and those
    // that do not.
    uint8_t similar_count = 0;
    uint8_t differ_count = 0;
    // The sync search's last eight bits, until they read FAST_SYNC; then the bits gathered of the
    // data byte, each shifted in from the low end.
    uint8_t shift_byte = 0;
    // The bits still to come of the data byte being gathered (8 after a byte is appended).
    uint8_t bits_left = 0;
    // Frames from the last edge to the opposite transition after it, in DATA; 0 until that
    // transition comes. The bit whose cycle began at the last edge is decided from it when the
    // program ends, since no edge will ever end that cycle.
    uint8_t half_cycle = 0;
    // The same for the cycle that ended at the last edge; 0 when that edge was the first bit's
    // (whose first half holds the pause after the sync byte).
    uint8_t prev_half_cycle = 0;
    // The sync search's half_cycle: frames from its last edge to the opposite transition, 0 until
    // that transition comes.
    uint8_t sync_half = 0;
    // The first halves the sync search has measured of this program's cycles.
    HalfSums half_sums;
    // The program's limit, set as its sync byte is read (half of bit_split before).
    HalfLimit limit;
    // The half finish_program decided the program's last bit from (0: none), and where in the
    // image that bit lies.
    uint8_t end_half = 0;
    uint64_t end_bit = 0;
    // The program's doubtful data cycles so far.
    Doubts doubts;
    // Leaders found and followed by their sync byte; at the end, also one whose sync search the
    // recording cut off (finish_decoding).
    int32_t programs_found = 0;
    // Whether any leader was found.
    bool leader_found = false;
    // The number of the frame the rules take next (the one being taken, inside a rule).
    uint32_t frame = 0;
    // The leader search's edge where its current run of cycles began (ProgramPlace::leader_frame).
    uint32_t run_start_frame = 0;
    // The last edge of the program in FIRST_BIT or DATA, the sync byte's edge before one comes.
    uint32_t last_edge_frame = 0;

    // The cycle lengths of the sample rate.
    TimingWindows windows;
    // A level above it is "above"; below zero is "below".
    int16_t trigger_level = 0;
    CasImage* image = nullptr;        // the bytes decoded are appended here; referred to, not owned
    ProgramPlaces* places = nullptr;  // the same; null: no places are reported
};

struct DecodeResult {
    bool leader_found = false;
    int32_t programs_found = 0;
};

// A fresh state for a run: the values the first leader search starts from.
DecoderState make_decoder_state(const TimingWindows& windows, int16_t trigger_level, CasImage* image);

// The phase rules: one frame's level each. They return true when the phase's ending event
// happened on this frame; the caller then switches with begin_next_phase after tracing the frame.
bool leader_search_frame(DecoderState* s, int16_t level);
bool sync_search_frame(DecoderState* s, int16_t level);
bool first_bit_frame(DecoderState* s, int16_t level);
bool data_frame(DecoderState* s, int16_t level);

// The end of a program in DATA (the gap, or the end of the recording): the bit whose cycle began
// at the last edge is decided from its first half against the program's limit (s->limit); it completes the byte with 0 bits after it, and the byte is appended. When no opposite
// transition followed the last edge, that edge only ended the cycle before it (an inverted
// signal's last upper half, ended by noise below zero): no bit begins there, the bit of that
// cycle is decided again from its first half, as the edge may have come late, and an unfinished
// byte is completed with 0 bits and appended.
void finish_program(DecoderState* s);

// Moves to the phase after the current one, with the values that phase starts from.
void begin_next_phase(DecoderState* s);

// Feeds one frame to the phase in force and switches phase when its ending event happened;
// returns the marker that the frame's trace entry shows. The frame is s->frame, which it
// advances.
uint8_t step_frame(DecoderState* s, int16_t level);

// step_frame, and the frame's trace entry when `trace` is given.
void decode_frame(DecoderState* s, int16_t level, DebugTrace* trace);

// What the end of the recording means in the phase reached; the last program's place is
// completed.
DecodeResult finish_decoding(DecoderState* s);

// How decode_recording shares its work: `workers` threads make the chunks' masks (and the
// trace's level bytes) ahead of the thread that walks them, in blocks of `block_chunks` chunks.
// workers -1: as many as the size of the recording pays for; 0: none, all on the calling
// thread. block_chunks 0: the usual size. walker_waits: how often the walker looks for a block
// whose worker is late before it makes the block itself; -1: the usual few microseconds. Any
// choice gives the same result, image and trace. The workers' one block (their ring of blocks)
// comes through `memory`; when it is refused, the decoding runs on the calling thread alone.
//
// Before them, the recording may be cut into `segments` spans decoded at the same time, each on
// a thread of its own from the state a stretch of quiet frames leaves, and joined in order; a
// span whose start state the frames before it do not confirm is decoded again on the calling
// thread (decode_segments.cpp). segments -1: as many as the size of the recording pays for; 0
// or 1: one walk, shared with the workers. quiet_frames: how many frames with no level above
// trigger_level a span starts after; 0: the usual. The segments' one block comes through
// `memory` too; refused, the workers take the decoding as without segments. `tally`, when given,
// is added what became of the segments.
// What became of the segments of one decoding, when asked for: those joined as their threads
// decoded them, those joined from a later mark of their course after the calling thread decoded
// them again up to it, (of both, those whose trace entries took the true marker up to their first
// level above), those decoded again to their end, and those that found no start.
struct SegmentTally {
    int joined = 0;
    int resumed = 0;
    int mended = 0;
    int decoded_again = 0;
    int absent = 0;
    int cut = 0;  // of all, those cut short where their room for bytes ran short
    // Decodings whose calling thread found no start in any window after its place and walked the
    // rest of the recording with the workers making its masks, as without segments.
    int rest_with_workers = 0;
};

struct DecodeThreads {
    int workers = -1;
    uint32_t block_chunks = 0;
    int walker_waits = -1;
    MemoryHooks memory{};
    int segments = -1;
    uint32_t quiet_frames = 0;
    uint32_t segment_room = 0;      // the bytes of each segment's room for its bytes; 0: the usual
    SegmentTally* tally = nullptr;  // null: none kept
};

// The workers that pay for a recording of frame_count frames on `processors` processors (0: as
// many as the system says it has): none for a short one, whose masks take less time than
// starting a thread; one more for every few million frames, never as many as the processors.
int decode_workers_for(uint32_t frame_count, unsigned processors);

// The segments that pay for a recording of frame_count frames on `processors` processors (0: as
// many as the system says it has): one for a short one, one more for every 2 Mi frames, at most
// one for each thread a group holds and one for the calling thread, never more than the
// processors.
int decode_segments_for(uint32_t frame_count, unsigned processors);

// Decodes frame_count frames of `data`, read with `layout` from its first byte, appending to
// `image` and, when `trace` is not null, storing one trace entry per frame; when `places` is not
// null, reporting there where each leader found and its program lie. The frames that change
// nothing but the count are taken many at once; the result, the image, the trace and the places
// are those of decode_recording_reference.
DecodeResult decode_recording(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                              int16_t trigger_level, const TimingWindows& windows, CasImage* image, DebugTrace* trace,
                              const DecodeThreads& threads, ProgramPlaces* places);

// decode_recording with no places reported.
DecodeResult decode_recording(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                              int16_t trigger_level, const TimingWindows& windows, CasImage* image, DebugTrace* trace,
                              const DecodeThreads& threads = DecodeThreads());

// The same, every frame through decode_frame: the reference decode_recording is held to.
DecodeResult decode_recording_reference(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                                        int16_t trigger_level, const TimingWindows& windows, CasImage* image,
                                        DebugTrace* trace, ProgramPlaces* places);

// decode_recording_reference with no places reported.
DecodeResult decode_recording_reference(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                                        int16_t trigger_level, const TimingWindows& windows, CasImage* image,
                                        DebugTrace* trace);

}  // namespace korvel
