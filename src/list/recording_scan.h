// A recording decoded in memory by korvel's decoder, frame by frame under its own rules, with
// the frames where each program's phases change noted: where its leader began, where the sync
// byte was read, and the last edge of its data. The image is the one korvel writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../decoder/decoder.h"

namespace korvel {

struct ProgramTimes {
    uint32_t leader_frame = 0;  // the first edge of the cycles that made the leader
    uint32_t found_frame = 0;   // where the leader was recognised
    bool synced = false;        // false: the recording or the leader ended before a sync byte
    uint32_t sync_frame = 0;    // where the sync byte was completed
    uint32_t end_frame = 0;     // the data's last edge (the sync frame when there was none)
    uint32_t sync_offset = 0;   // image offset of the sync byte
};

struct RecordingScan {
    DecodeResult result;
    std::vector<ProgramTimes> programs;  // one per leader found
    // For every image byte, the frame that completed it; for a program's last byte, whose last bit
    // no edge ends, the frame of the edge that began that bit (its end_frame).
    std::vector<uint32_t> byte_frames;
};

// Decodes frame_count frames of `data` into `image` (which must hold frame_count bytes).
RecordingScan scan_recording(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                             int16_t trigger_level, const TimingWindows& windows, CasImage* image);

// A frame's time as m:ss.mmm, rounded down to the millisecond.
std::string format_time(uint32_t frame, uint32_t sample_rate);

}  // namespace korvel
