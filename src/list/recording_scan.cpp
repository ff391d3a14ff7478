/*
 * Runs the pulse decoder over a recording one frame at a time, building the tape image and noting
 * when things happened. Each step compares the decoder's phase before and after: a change opens a
 * program's times, marks it synced or fixes its end. byte_frames stays parallel to the image, one
 * frame for each byte, so finish_decoding must come last and be followed by a final top-up.
 */
#include "recording_scan.h"

#include <cstdio>

namespace korvel {

RecordingScan scan_recording(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                             int16_t trigger_level, const TimingWindows& windows, CasImage* image) {
    RecordingScan scan;
    // Only a first guess at the size; the vector grows if more bytes come.
    scan.byte_frames.reserve(frame_count / 16 + 1);
    DecoderState state = make_decoder_state(windows, trigger_level, image);
    size_t cursor = 0;
    uint32_t run_start = 0;  // first edge of the leader search's current run of cycles
    for (uint32_t frame = 0; frame < frame_count; ++frame) {
        const DecoderPhase phase = state.phase;
        const bool run_empty = state.pair_count == 0 && state.edge_phase == 0;
        step_frame(&state, read_level(data, layout, &cursor));
        // A program that ends here ends with its last byte, which no edge completes.
        const bool ended = phase == DATA && state.phase == LEADER_SEARCH;
        // One step may add bytes, so this catches up with the image's length.
        while (scan.byte_frames.size() < image->length)
            scan.byte_frames.push_back(ended ? scan.programs.back().end_frame : frame);
        switch (phase) {
        case LEADER_SEARCH:
            if (run_empty && state.edge_phase == 1) run_start = frame;
            if (state.phase == SYNC_SEARCH) {
                ProgramTimes t;
                t.leader_frame = run_start;
                t.found_frame = frame;
                scan.programs.push_back(t);
            }
            break;
        case SYNC_SEARCH:
            if (state.phase == FIRST_BIT) {
                ProgramTimes& t = scan.programs.back();
                t.synced = true;
                t.sync_frame = frame;
                t.end_frame = frame;
                // The sync byte is the newest byte in the image at this moment.
                t.sync_offset = image->length - 1;
            }
            break;
        case FIRST_BIT:
        case DATA:
            if (state.phase != LEADER_SEARCH && state.cycle_count == 1) scan.programs.back().end_frame = frame;
            break;
        }
    }
    // A program cut off by the end of the recording gets its last byte now.
    const bool in_data = state.phase == DATA;
    scan.result = finish_decoding(&state);
    while (in_data && scan.byte_frames.size() < image->length)
        scan.byte_frames.push_back(scan.programs.back().end_frame);
    return scan;
}

std::string format_time(uint32_t frame, uint32_t sample_rate) {
    if (sample_rate == 0) return "0:00.000";
    // In 32 bits the product would overflow past 4294967 frames, about 97 seconds at 44100 Hz.
    // With 64 bits, frame 5000000 gives 113378 ms, shown as 1:53.378.
    const uint64_t ms = static_cast<uint64_t>(frame) * 1000 / sample_rate;
    char text[32];
    snprintf(text, sizeof text, "%llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 60000),
             static_cast<unsigned long long>(ms / 1000 % 60), static_cast<unsigned long long>(ms % 1000));
    return text;
}

}  // namespace korvel
