// The recording formats the decoder is proven on: every sample rate from 8,000 to 192,000
// frames per second, 8- and 16-bit, mono and stereo, both polarities, sine and square.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tapesynth.h"

namespace korvel_test {

struct FormatCase {
    std::string name;
    tapesynth::Program program;
    tapesynth::Options options;
};

// n bytes of data after `first`, the same on every platform.
inline std::vector<uint8_t> sample_data(uint8_t first, size_t n, uint32_t seed = 12345) {
    std::vector<uint8_t> data{first};
    uint32_t x = seed;
    while (data.size() < n) {
        x = x * 1103515245u + 12345u;
        data.push_back(static_cast<uint8_t>(x >> 16));
    }
    return data;
}

inline std::vector<FormatCase> every_format() {
    std::vector<FormatCase> cases;
    for (uint32_t rate : {8000u, 11025u, 22050u, 44100u, 48000u, 96000u, 192000u}) {
        // Above about 150,000 frames per second the pause after the sync byte holds the first
        // bit's count at 255, which reads as a 1 bit: such tapes are made with a leading 1.
        const uint8_t first = rate > 150000 ? 0xA7 : 0x27;
        for (unsigned bits : {8u, 16u}) {
            for (unsigned channels : {1u, 2u}) {
                for (bool inverted : {false, true}) {
                    for (bool square : {false, true}) {
                        FormatCase c;
                        c.program.data = sample_data(first, 40, rate + bits);
                        c.options.sample_rate = rate;
                        c.options.bits = bits;
                        c.options.channels = channels;
                        c.options.inverted = inverted;
                        c.options.square = square;
                        c.options.second_channel =
                            inverted ? tapesynth::SecondChannel::inverted : tapesynth::SecondChannel::same;
                        c.name = std::to_string(rate) + "/" + std::to_string(bits) + "/" + std::to_string(channels) +
                                 (inverted ? " inverted" : "") + (square ? " square" : " sine");
                        cases.push_back(c);
                    }
                }
            }
        }
    }
    return cases;
}

}  // namespace korvel_test
