// The decoder tests' harness: hand-made level sequences for the rules (square cycles of exact
// lengths in frames), and the one way the tests run a decode and collect its image and trace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoder/decoder.h"
#include "decoder/places.h"
#include "input/byte_source.h"
#include "input/levels.h"
#include "pipeline/recording.h"
#include "test_support.h"

namespace korvel_test {

constexpr int ONE = 17;   // a 1 bit at 44,100 frames per second (at most bit_split 22)
constexpr int ZERO = 31;  // a 0 bit (longer than 22)

// Square cycles: the upper half (the longer one for odd lengths) first, at +amplitude, then the
// lower half at -amplitude.
struct Tape {
    std::vector<int16_t> levels;
    int16_t amplitude = 100;

    void cycle(int length, int extra_first_half = 0) {
        const int high = (length + 1) / 2 + extra_first_half;
        levels.insert(levels.end(), static_cast<size_t>(high), amplitude);
        levels.insert(levels.end(), static_cast<size_t>(length - (length + 1) / 2), static_cast<int16_t>(-amplitude));
    }
    void cycles(const std::vector<int>& lengths) {
        for (int l : lengths) cycle(l);
    }
    void hold(int frames, int16_t level) { levels.insert(levels.end(), static_cast<size_t>(frames), level); }
    void silence(int frames) { hold(frames, 0); }
    // 2 * pairs cycles, long then short: a leader as the bits 0, 1, 0, 1...
    void leader(int pairs) {
        for (int i = 0; i < pairs; ++i) {
            cycle(ZERO);
            cycle(ONE);
        }
    }
    void byte(uint8_t value, int pause_in_first_bit = 0) {
        for (int bit = 7; bit >= 0; --bit) {
            cycle((value >> bit) & 1 ? ONE : ZERO, bit == 7 ? pause_in_first_bit : 0);
        }
    }
    void bytes(const std::vector<uint8_t>& values, int pause_in_first_bit = 0) {
        for (size_t i = 0; i < values.size(); ++i) byte(values[i], i == 0 ? pause_in_first_bit : 0);
    }
    std::vector<int16_t> inverted() const {
        std::vector<int16_t> out;
        for (int16_t l : levels) out.push_back(static_cast<int16_t>(-l));
        return out;
    }
};

// Frame positions of the upward edges of a sequence made by Tape::cycles from frame 0.
inline std::vector<size_t> edges_of(const std::vector<int>& lengths) {
    std::vector<size_t> edges{0};
    for (int l : lengths) edges.push_back(edges.back() + static_cast<size_t>(l));
    return edges;
}

// The image and trace buffers of one decode over `frames` frames, as run control obtains them
// (one image byte and two trace bytes a frame), each with a guard byte after it; every byte starts
// as 0xEE, so that a write past the room shows. The trace is scaled over `range`.
struct DecodeBuffers {
    std::vector<unsigned char> storage;
    std::vector<unsigned char> trace_bytes;
    korvel::CasImage image;
    korvel::DebugTrace trace;

    DecodeBuffers(size_t frames, korvel::LevelRange range)
        : storage(frames + 1, GUARD), trace_bytes(2 * frames + 1, GUARD), room_(frames) {
        image.storage = storage.data();
        trace.bytes = trace_bytes.data();
        trace.min_level = range.min_level;
        trace.max_level = range.max_level;
    }
    DecodeBuffers(const DecodeBuffers&) = delete;
    DecodeBuffers& operator=(const DecodeBuffers&) = delete;

    Bytes image_bytes() const { return Bytes(storage.begin(), storage.begin() + image.length); }
    Bytes trace_entries() const {
        return Bytes(trace_bytes.begin(), trace_bytes.begin() + 2 * static_cast<long>(trace.entries));
    }
    // Neither the image nor the trace reached past its room.
    bool guards_intact() const { return storage[room_] == GUARD && trace_bytes[2 * room_] == GUARD; }

    static constexpr unsigned char GUARD = 0xEE;

private:
    size_t room_;
};

enum DecoderKind { FAST_PATH, REFERENCE };

struct DecodeOutcome {
    korvel::DecodeResult result;
    Bytes image;
    Bytes trace;  // the entries stored, two bytes a frame; empty without a trace
    uint32_t trace_entries = 0;
    bool guards_intact = false;                // the places' guard record too
    std::vector<korvel::ProgramPlace> places;  // those stored; empty without a report
    uint32_t place_count = 0;
};

// A whole decode of `frames` frames of `data`, read with `layout` from its first byte, by
// decode_recording or decode_recording_reference, with a trace over *trace_range when given, and
// with the places of the leaders reported into place_capacity records when that is 0 or more
// (a guard record after them, and a count that does not start at 0).
inline DecodeOutcome decode_data(DecoderKind kind, const unsigned char* data, const korvel::FrameLayout& layout,
                                 uint32_t frames, int16_t trigger, uint32_t rate,
                                 const korvel::LevelRange* trace_range = nullptr,
                                 const korvel::DecodeThreads& threads = korvel::DecodeThreads(),
                                 long place_capacity = -1) {
    DecodeBuffers b(frames, trace_range ? *trace_range : korvel::LevelRange());
    korvel::DebugTrace* trace = trace_range ? &b.trace : nullptr;
    const korvel::TimingWindows windows = korvel::make_timing_windows(rate);
    std::vector<korvel::ProgramPlace> records(place_capacity >= 0 ? static_cast<size_t>(place_capacity) + 1 : 0,
                                              guard_place());
    korvel::ProgramPlaces room;
    room.records = records.data();
    room.capacity = static_cast<uint32_t>(place_capacity >= 0 ? place_capacity : 0);
    room.count = 77;
    korvel::ProgramPlaces* places = place_capacity >= 0 ? &room : nullptr;
    DecodeOutcome o;
    o.result =
        kind == FAST_PATH
            ? korvel::decode_recording(data, layout, frames, trigger, windows, &b.image, trace, threads, places)
            : korvel::decode_recording_reference(data, layout, frames, trigger, windows, &b.image, trace, places);
    o.image = b.image_bytes();
    if (trace) o.trace = b.trace_entries();
    o.trace_entries = b.trace.entries;
    o.guards_intact = b.guards_intact();
    if (places) {
        o.place_count = room.count;
        const size_t stored = room.count < room.capacity ? room.count : room.capacity;
        o.places.assign(records.begin(), records.begin() + static_cast<long>(stored));
        o.guards_intact = o.guards_intact && same_place(records[room.capacity], guard_place());
        // Past the count nothing is written either.
        for (size_t i = stored; i < room.capacity; ++i) {
            o.guards_intact = o.guards_intact && same_place(records[i], guard_place());
        }
    }
    return o;
}

// The fast path with `threads`, its blocks from counted hooks (each refused when `refuse`), against
// `reference`: `asked` blocks asked for, every one given back, and the same outcome.
inline void expect_blocks_given_back(const unsigned char* data, const korvel::FrameLayout& layout, uint32_t frames,
                                     int16_t trigger, const korvel::LevelRange* range, korvel::DecodeThreads threads,
                                     bool refuse, int asked, const DecodeOutcome& reference, const std::string& what) {
    CountedBlocks count;
    count.refuse = refuse;
    threads.memory = counted_hooks(&count);
    const DecodeOutcome fast = decode_data(FAST_PATH, data, layout, frames, trigger, 44100, range, threads);
    EXPECT_EQ(count.asked, asked) << what;
    EXPECT_EQ(count.live, 0) << what;
    EXPECT_EQ(fast.result.programs_found, reference.result.programs_found) << what;
    EXPECT_EQ(first_difference(fast.image, reference.image), "same") << what;
    EXPECT_EQ(first_difference(fast.trace, reference.trace), "same") << what;
    EXPECT_TRUE(fast.guards_intact) << what;
}

// A whole WAV file as a run takes it: the recording stage (the container walk, the data read and
// the level scan), then decode_recording or decode_recording_reference with the scan's trigger
// level.
inline DecodeOutcome decode_wav(DecoderKind kind, const Bytes& wav) {
    korvel::MemoryBytes memory;
    korvel::Recording r{korvel::MemoryHooks()};
    korvel::TapeEnd refusal = korvel::TAPE_ANALYSED;
    EXPECT_TRUE(korvel::read_recording(source_of(wav, &memory), false, 0, &r, &refusal)) << refusal;
    return decode_data(kind, r.data.bytes(), r.layout, r.frame_count, r.scan.trigger_level, r.format.sample_rate);
}

// A sequence of levels frame by frame through decode_frame, traced over -100..100, with the phase
// after each frame: what the rule tests look at.
struct Decoded {
    korvel::DecodeResult result;
    Bytes image;
    Bytes trace;                                    // two bytes per frame
    std::vector<korvel::DecoderPhase> phase_after;  // the phase in force for the next frame
    long leader_frame = -1;                         // the frame that completed the first leader
    korvel::Polarity first_polarity = korvel::POLARITY_NONE;
    korvel::DecoderState final_state;

    uint8_t marker_at(size_t frame) const { return trace[2 * frame + 1]; }
};

inline Decoded decode_levels(const std::vector<int16_t>& levels, uint32_t rate = 44100, int16_t trigger = 10) {
    Decoded d;
    DecodeBuffers b(levels.size(), korvel::LevelRange{-100, 100});
    korvel::DecoderState s = korvel::make_decoder_state(korvel::make_timing_windows(rate), trigger, &b.image);
    for (size_t i = 0; i < levels.size(); ++i) {
        const bool was_searching = s.phase == korvel::LEADER_SEARCH;
        korvel::decode_frame(&s, levels[i], &b.trace);
        d.phase_after.push_back(s.phase);
        if (was_searching && s.phase == korvel::SYNC_SEARCH && d.leader_frame < 0) {
            d.leader_frame = static_cast<long>(i);
            d.first_polarity = s.polarity;
        }
    }
    d.final_state = s;
    d.result = korvel::finish_decoding(&s);
    d.image = b.image_bytes();
    d.trace = b.trace_entries();
    return d;
}

}  // namespace korvel_test
