// A recording decoded in memory by korvel's decoder, with the frames where each program's phases
// change noted: where its leader began, where the sync byte was read, and the last edge of its
// data. The image is the one korvel writes. scan_recording takes every frame through the rules;
// scan_recording_fast takes the times from the places the fast decoder reports, and
// add_byte_frames gives one program its bytes' frames by taking that program's frames through
// the rules again, from the edge its leader began on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../decoder/decoder.h"
#include "tape_scan.h"

namespace korvel {

struct ProgramTimes {
    uint32_t leader_frame = 0;  // the first edge of the cycles that made the leader
    uint32_t found_frame = 0;   // where the leader was recognised
    bool synced = false;        // false: the recording or the leader ended before a sync byte
    uint32_t sync_frame = 0;    // where the sync byte was completed
    uint32_t end_frame = 0;     // the data's last edge (the sync frame when there was none)
    uint32_t sync_offset = 0;   // image offset of the sync byte
    HalfLimit limit;            // the program's limit between the first halves of its 1 and 0 cycles
    uint8_t end_half = 0;       // the first half its last bit was decided from as it ended, 0: none
    uint64_t end_bit = 0;       // that bit's place in the image
    Doubts doubts;              // its doubtful data cycles
    // A program the low-speed decoder found (500 or 250): its image bytes have their frames in
    // byte_frames from the start, it has no limit and no halves, and its doubts are the cells of
    // its data without any pulse, the last of which began at last_doubt_frame.
    Speed speed = SPEED_1500;
    uint32_t last_doubt_frame = 0;
};

struct RecordingScan {
    DecodeResult result;
    std::vector<ProgramTimes> programs;  // one per leader found
    // For every image byte, the frame that completed it; for a program's last byte, whose last bit
    // no edge ends, the frame of the edge that began that bit (its end_frame). From the fast
    // decoder empty, or NO_FRAME for the bytes of programs add_byte_frames did not take.
    std::vector<uint32_t> byte_frames;
};

constexpr uint32_t NO_FRAME = 0xFFFFFFFFu;

// Decodes frame_count frames of `data` into `image` (which must hold frame_count bytes).
RecordingScan scan_recording(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                             int16_t trigger_level, const TimingWindows& windows, CasImage* image);

// The room for the places of the first decoding in scan_recording_fast: more than any tape holds.
constexpr uint32_t PLACES_FIRST_ROOM = 4096;

// The same from decode_recording, with the trace (or none) and the threads it is given;
// byte_frames stays empty. The decoder is given room for first_room places; a recording with more
// leaders is decoded again with room for all of them (`image` starts empty each time, the trace's
// entries where they stood). korvel's run and korvel-list decode through it, so that both know every
// leader's place.
RecordingScan scan_recording_fast(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                                  int16_t trigger_level, const TimingWindows& windows, CasImage* image,
                                  DebugTrace* trace, const DecodeThreads& threads,
                                  uint32_t first_room = PLACES_FIRST_ROOM);

// The times of a scan's places (one per leader found, of which at most `stored` were stored).
std::vector<ProgramTimes> times_of_places(const ProgramPlace* places, uint32_t stored);

// The frames of the image bytes of scan->programs[index], from its leader to its last byte, as
// scan_recording gives them: its frames are taken through the rules again from the one after
// its leader's first edge, where the leader search's state is known (a run of cycles begins
// there). byte_frames is made image_length long first, NO_FRAME throughout, when it is not.
void add_byte_frames(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count, int16_t trigger_level,
                     const TimingWindows& windows, size_t index, uint32_t image_length, RecordingScan* scan);

// One data bit of a program measured again: the first half of its cycle, the program's limit, and
// the doubtful cycles before it.
struct BitMeasure {
    bool found = false;  // false: the program ended, or an edge came, before the bit's first half
    uint8_t half = 0;
    uint32_t frame = 0;  // the edge that began the bit's cycle
    HalfLimit limit;
    Doubts doubts;  // the cycles up to that edge
};

// The first half of the data bit at image bit `bit` of scan.programs[index]'s bits: its frames are
// taken through the rules again, as add_byte_frames takes them, up to that bit's opposite
// transition (the decoding goes no further than the program).
BitMeasure measure_data_bit(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                            int16_t trigger_level, const TimingWindows& windows, const RecordingScan& scan,
                            size_t index, uint64_t bit);

// The same walk to the data bit at image bit `bit`, noting every doubtful cycle before it (those
// BitMeasure::doubts counts) by the frame of the edge that ended it: a decoding notes the first
// few only. Empty when the bit is not found.
std::vector<uint32_t> doubtful_frames_before(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                                             int16_t trigger_level, const TimingWindows& windows,
                                             const RecordingScan& scan, size_t index, uint64_t bit);

// A frame's time as m:ss.mmm, from an hour on as h:mm:ss.mmm, rounded down to the millisecond.
std::string format_time(uint32_t frame, uint32_t sample_rate);

}  // namespace korvel
