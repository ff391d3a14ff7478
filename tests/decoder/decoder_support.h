// Hand-made level sequences for the decoder's rules: square cycles of exact lengths in frames.
#pragma once

#include <cstdint>
#include <vector>

#include "decoder/decoder.h"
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

struct Decoded {
    korvel::DecodeResult result;
    Bytes image;
    Bytes trace;  // two bytes per frame
    std::vector<korvel::DecoderPhase> phase_after;  // the phase in force for the next frame
    long leader_frame = -1;                         // the frame that completed the first leader
    korvel::Polarity first_polarity = korvel::POLARITY_NONE;
    korvel::DecoderState final_state;

    uint8_t marker_at(size_t frame) const { return trace[2 * frame + 1]; }
};

inline Decoded decode_levels(const std::vector<int16_t>& levels, uint32_t rate = 44100, int16_t trigger = 10) {
    Decoded d;
    std::vector<unsigned char> storage(levels.size() + 1);
    std::vector<unsigned char> trace_bytes(2 * levels.size() + 1);
    korvel::CasImage image;
    image.storage = storage.data();
    korvel::DebugTrace trace;
    trace.bytes = trace_bytes.data();
    trace.min_level = -100;
    trace.max_level = 100;
    korvel::DecoderState s = korvel::make_decoder_state(korvel::make_timing_windows(rate), trigger, &image);
    for (size_t i = 0; i < levels.size(); ++i) {
        const bool was_searching = s.phase == korvel::LEADER_SEARCH;
        korvel::decode_frame(&s, levels[i], &trace);
        d.phase_after.push_back(s.phase);
        if (was_searching && s.phase == korvel::SYNC_SEARCH && d.leader_frame < 0) {
            d.leader_frame = static_cast<long>(i);
            d.first_polarity = s.polarity;
        }
    }
    d.final_state = s;
    d.result = korvel::finish_decoding(&s);
    d.image.assign(storage.begin(), storage.begin() + image.length);
    d.trace.assign(trace_bytes.begin(), trace_bytes.begin() + 2 * static_cast<long>(trace.entries));
    return d;
}

inline Bytes leader_block() {
    Bytes b(256, 0x55);
    b.push_back(0x7F);
    return b;
}

}  // namespace korvel_test
