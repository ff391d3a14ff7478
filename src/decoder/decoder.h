// The cassette decoder. Every frame's level passes once, in order, through the phase in force:
// LEADER_SEARCH finds a leader and its polarity, SYNC_SEARCH shifts bits until they read 0x7F,
// FIRST_BIT reads the first data bit, DATA gathers bytes until the signal pauses; then a new
// leader search. Each bit is one cycle, counted in frames from edge to edge.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Where one leader and its program lie in the recording, in frames counted from 0.
struct ProgramPlace {
    // The edge that ended the first of the 192 cycles that made the leader: the leader search's
    // edge that took edge_phase from 0 to 1 with no pair counted yet.
    uint32_t leader_frame = 0;
    // The edge that ended the last of them, on which the leader search found the leader.
    uint32_t found_frame = 0;
    // false: the recording ended in the sync search; sync_frame, last_edge_frame and
    // sync_offset are then 0.
    bool has_sync = false;
    // The edge on which shift_byte became SYNC_BYTE.
    uint32_t sync_frame = 0;
    // The program's last edge in FIRST_BIT or DATA; sync_frame when none came.
    uint32_t last_edge_frame = 0;
    // The image offset of the program's sync byte.
    uint32_t sync_offset = 0;
};

// The caller's room for the places of the leaders found: records[0, capacity). The decoding
// sets count to 0 first and counts every leader found (the same as programs_found); records
// past the capacity are not stored, only counted.
struct ProgramPlaces {
    ProgramPlace* records = nullptr;
    uint32_t capacity = 0;
    uint32_t count = 0;
};

struct DecoderState {
    DecoderPhase phase = LEADER_SEARCH;
    Polarity polarity = POLARITY_NONE;
    uint8_t marker = MARK_IDLE;
    uint8_t cycle_count = 0;  // frames since the last edge, held at 255
    uint8_t edge_phase = 0;   // place in the leader's group of three cycles
    uint8_t prev_cycle = 0;
    uint8_t pair_count = 0;
    uint8_t similar_count = 0;
    uint8_t differ_count = 0;
    uint8_t shift_byte = 0;
    uint8_t bits_left = 0;
    // Frames from the last edge to the opposite transition after it, in DATA; 0 until that
    // transition comes. The bit whose cycle began at the last edge is decided from it when the
    // program ends, since no edge will ever end that cycle.
    uint8_t half_cycle = 0;
    // The same for the cycle that ended at the last edge; 0 when that edge was the first bit's
    // (whose first half holds the pause after the sync byte).
    uint8_t prev_half_cycle = 0;
    int32_t programs_found = 0;
    bool leader_found = false;
    // The number of the frame the rules take next (the one being taken, inside a rule).
    uint32_t frame = 0;
    // The leader search's edge where its current run of cycles began (ProgramPlace::leader_frame).
    uint32_t run_start_frame = 0;
    // The last edge of the program in FIRST_BIT or DATA, the sync byte's edge before one comes.
    uint32_t last_edge_frame = 0;

    TimingWindows windows;
    int16_t trigger_level = 0;
    CasImage* image = nullptr;        // referred to, not owned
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
// at the last edge is a 1 when twice its first half is at most bit_split, a 0 when that half is
// longer; it completes the byte with 0 bits after it, and the byte is appended. When no opposite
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
// choice gives the same result, image and trace.
struct DecodeThreads {
    int workers = -1;
    uint32_t block_chunks = 0;
    int walker_waits = -1;
};

// The workers that pay for a recording of frame_count frames on `processors` processors (0: as
// many as the system says it has): none for a short one, whose masks take less time than
// starting a thread; one more for every few million frames, never as many as the processors.
int decode_workers_for(uint32_t frame_count, unsigned processors);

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
