#include "recording_scan.h"

#include <cstdio>
#include <vector>

namespace korvel {

namespace {

// What the decoder knows of a program as it ends.
void note_end(const DecoderState& state, ProgramTimes* t) {
    t->limit = state.limit;
    t->end_half = state.end_half;
    t->end_bit = state.end_bit;
    t->doubts = state.doubts;
}

// A state that takes a program's frames as the decoding did, from the frame after the edge that
// began its leader's run of cycles: the leader search then holds one edge of its group and nothing
// else.
DecoderState state_after_leader_edge(const TimingWindows& windows, int16_t trigger_level, CasImage* image,
                                     uint32_t first) {
    DecoderState state = make_decoder_state(windows, trigger_level, image);
    state.marker = MARK_LEADER_ABOVE;
    state.cycle_in_group = 1;
    state.cycle_count = 1;
    state.frame = first;
    return state;
}

}  // namespace

RecordingScan scan_recording(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                             int16_t trigger_level, const TimingWindows& windows, CasImage* image) {
    RecordingScan scan;
    scan.byte_frames.reserve(frame_count / 16 + 1);
    DecoderState state = make_decoder_state(windows, trigger_level, image);
    size_t cursor = 0;
    uint32_t run_start = 0;  // first edge of the leader search's current run of cycles
    for (uint32_t frame = 0; frame < frame_count; ++frame) {
        const DecoderPhase phase = state.phase;
        const bool run_empty = state.pair_count == 0 && state.cycle_in_group == 0;
        step_frame(&state, read_level(data, layout, &cursor));
        // A program that ends here ends with its last byte, which no edge completes.
        const bool ended = phase == DATA && state.phase == LEADER_SEARCH;
        while (scan.byte_frames.size() < image->length)
            scan.byte_frames.push_back(ended ? scan.programs.back().end_frame : frame);
        switch (phase) {
        case LEADER_SEARCH:
            if (run_empty && state.cycle_in_group == 1) run_start = frame;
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
                t.sync_offset = image->length - 1;
                t.limit = state.limit;
            }
            break;
        case FIRST_BIT:
        case DATA:
            if (state.phase != LEADER_SEARCH && state.cycle_count == 1) scan.programs.back().end_frame = frame;
            if (ended) note_end(state, &scan.programs.back());
            break;
        }
    }
    // A program cut off by the end of the recording gets its last byte now.
    const bool in_data = state.phase == DATA;
    scan.result = finish_decoding(&state);
    if (in_data || state.phase == FIRST_BIT) note_end(state, &scan.programs.back());
    while (in_data && scan.byte_frames.size() < image->length)
        scan.byte_frames.push_back(scan.programs.back().end_frame);
    return scan;
}

std::vector<ProgramTimes> times_of_places(const ProgramPlace* places, uint32_t stored) {
    std::vector<ProgramTimes> times(stored);
    for (uint32_t k = 0; k < stored; ++k) {
        const ProgramPlace& p = places[k];
        ProgramTimes& t = times[k];
        t.leader_frame = p.leader_frame;
        t.found_frame = p.found_frame;
        t.synced = p.has_sync;
        t.sync_frame = p.sync_frame;
        t.end_frame = p.last_edge_frame;
        t.sync_offset = p.sync_offset;
        t.limit.limit = p.half_limit;
        t.limit.spread = p.half_spread;
        t.end_half = p.end_half;
        t.end_bit = p.end_bit;
        t.doubts = p.doubts;
    }
    return times;
}

RecordingScan scan_recording_fast(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                                  int16_t trigger_level, const TimingWindows& windows, CasImage* image,
                                  DebugTrace* trace, const DecodeThreads& threads, uint32_t first_room) {
    RecordingScan scan;
    const uint32_t trace_start = trace ? trace->entries : 0;
    // Every leader takes 192 cycles of at least one frame. Room for that many is tens of MiB on a
    // long recording, which would take longer to clear than to decode; so a first decoding with
    // room for any tape's leaders, and a second one only when it counted more.
    const uint32_t most = frame_count / 192 + 1;
    uint32_t room = first_room > 0 && first_room < most ? first_room : most;
    for (;;) {
        std::vector<ProgramPlace> records(room);
        ProgramPlaces places;
        places.records = records.data();
        places.capacity = room;
        image->length = 0;
        if (trace) trace->entries = trace_start;
        scan.result =
            decode_recording(data, layout, frame_count, trigger_level, windows, image, trace, threads, &places);
        if (places.count <= places.capacity || room == most) {
            scan.programs = times_of_places(records.data(), places.count < room ? places.count : room);
            return scan;
        }
        room = places.count < most ? places.count : most;
    }
}

void add_byte_frames(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count, int16_t trigger_level,
                     const TimingWindows& windows, size_t index, uint32_t image_length, RecordingScan* scan) {
    if (scan->byte_frames.size() != image_length) scan->byte_frames.assign(image_length, NO_FRAME);
    if (index >= scan->programs.size()) return;
    const ProgramTimes t = scan->programs[index];
    if (!t.synced || t.sync_offset < LEADER_BYTES_WRITTEN || t.leader_frame >= frame_count) return;
    // After the edge that began the leader's run of cycles the leader search holds one edge of
    // its group and nothing else; the program has ended by GAP_LIMIT frames after its last edge.
    const uint32_t first = t.leader_frame + 1;
    const uint64_t limit = uint64_t{t.end_frame} + GAP_LIMIT + 2;
    const uint32_t end = limit < frame_count ? static_cast<uint32_t>(limit) : frame_count;
    if (end <= first) return;
    std::vector<unsigned char> storage(size_t{end - first} + LEADER_BYTES_WRITTEN + 8);
    CasImage image;
    image.storage = storage.data();
    DecoderState state = state_after_leader_edge(windows, trigger_level, &image, first);
    const uint32_t base = t.sync_offset - LEADER_BYTES_WRITTEN;  // the image offset of the leader's first byte
    size_t cursor = size_t{first} * frame_bytes(layout);
    uint32_t given = 0;
    bool ended = false;
    for (uint32_t frame = first; frame < end && !ended; ++frame) {
        const DecoderPhase phase = state.phase;
        step_frame(&state, read_level(data, layout, &cursor));
        ended = phase == DATA && state.phase == LEADER_SEARCH;
        for (; given < image.length; ++given) {
            if (base + uint64_t{given} < image_length)
                scan->byte_frames[base + given] = ended ? state.last_edge_frame : frame;
        }
    }
    if (ended || state.phase != DATA || end != frame_count) return;
    finish_decoding(&state);
    for (; given < image.length; ++given) {
        if (base + uint64_t{given} < image_length) scan->byte_frames[base + given] = state.last_edge_frame;
    }
}

namespace {

// measure_data_bit's walk, with every doubtful cycle's frame noted in *doubtful when it is given.
BitMeasure walk_to_data_bit(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                            int16_t trigger_level, const TimingWindows& windows, const RecordingScan& scan,
                            size_t index, uint64_t bit, std::vector<uint32_t>* doubtful) {
    BitMeasure m;
    if (index >= scan.programs.size()) return m;
    const ProgramTimes t = scan.programs[index];
    if (!t.synced || t.sync_offset < LEADER_BYTES_WRITTEN || t.leader_frame >= frame_count) return m;
    const uint64_t base_bit = uint64_t{t.sync_offset - LEADER_BYTES_WRITTEN} * 8;  // the leader's first bit
    if (bit < uint64_t{t.sync_offset + 1} * 8) return m;
    const uint64_t wanted = bit - base_bit;  // in the image of the walk
    const uint32_t first = t.leader_frame + 1;
    const uint64_t limit = uint64_t{t.end_frame} + GAP_LIMIT + 2;
    const uint32_t end = limit < frame_count ? static_cast<uint32_t>(limit) : frame_count;
    if (end <= first || wanted / 8 > end - first) return m;
    // Room for the bytes up to the bit's: each takes at least one frame an edge.
    std::vector<unsigned char> storage(static_cast<size_t>(wanted / 8) + LEADER_BYTES_WRITTEN + 8);
    CasImage image;
    image.storage = storage.data();
    DecoderState state = state_after_leader_edge(windows, trigger_level, &image, first);
    size_t cursor = size_t{first} * frame_bytes(layout);
    uint32_t noted = 0;
    for (uint32_t frame = first; frame < end; ++frame) {
        const DecoderPhase phase = state.phase;
        step_frame(&state, read_level(data, layout, &cursor));
        if (phase == DATA && state.phase == LEADER_SEARCH) return m;  // the program ended before it
        if (state.phase != DATA) continue;
        if (doubtful && state.doubts.count != noted) {
            noted = state.doubts.count;
            doubtful->push_back(state.last_edge_frame);
        }
        const uint64_t next = uint64_t{image.length} * 8 + (8u - state.bits_left);
        if (next > wanted) return m;  // an edge ended the bit's cycle before its first half
        if (next == wanted && state.half_cycle != 0) {
            m.found = true;
            m.half = state.half_cycle;
            m.frame = state.last_edge_frame;
            m.limit = state.limit;
            m.doubts = state.doubts;
            return m;
        }
    }
    return m;
}

}  // namespace

BitMeasure measure_data_bit(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                            int16_t trigger_level, const TimingWindows& windows, const RecordingScan& scan,
                            size_t index, uint64_t bit) {
    return walk_to_data_bit(data, layout, frame_count, trigger_level, windows, scan, index, bit, nullptr);
}

std::vector<uint32_t> doubtful_frames_before(const unsigned char* data, const FrameLayout& layout, uint32_t frame_count,
                                             int16_t trigger_level, const TimingWindows& windows,
                                             const RecordingScan& scan, size_t index, uint64_t bit) {
    std::vector<uint32_t> frames;
    const BitMeasure m = walk_to_data_bit(data, layout, frame_count, trigger_level, windows, scan, index, bit, &frames);
    if (!m.found) frames.clear();
    return frames;
}

std::string format_time(uint32_t frame, uint32_t sample_rate) {
    if (sample_rate == 0) return "0:00.000";
    const uint64_t ms = static_cast<uint64_t>(frame) * 1000 / sample_rate;
    const unsigned long long hours = ms / 3600000, minutes = ms / 60000 % 60, seconds = ms / 1000 % 60,
                             millis = ms % 1000;
    char text[40];
    if (hours == 0) snprintf(text, sizeof text, "%llu:%02llu.%03llu", minutes, seconds, millis);
    else snprintf(text, sizeof text, "%llu:%02llu:%02llu.%03llu", hours, minutes, seconds, millis);
    return text;
}

}  // namespace korvel
