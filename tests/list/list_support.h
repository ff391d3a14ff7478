// Fixtures of the korvel-list tests: real-format programs made with the tape synthesizer, the
// images korvel makes of them (and those of a converter that loses each program's last bit), and
// images written by hand in the other framings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tapesynth.h"
#include "test_support.h"

namespace korvel_test {

// A BASIC program of a few lines, named 'H', saved on a Model III.
inline Bytes hello_basic() {
    return tapesynth::basic_program(
        'H', {"10 REM KORVEL", "20 PRINT \"HELLO\";:GOTO 20", "30 IF A THEN 10 ELSE 20", "40 DATA 1,PRINT,3:END"},
        0x43E9);
}

// A SYSTEM program of three blocks, named "GAME", entry 7000.
inline Bytes game_system() {
    Bytes first(256), second(256), third{0xC3, 0x00, 0x70, 0x3E, 0x01};
    for (size_t i = 0; i < 256; ++i) {
        first[i] = static_cast<uint8_t>(i);
        second[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return tapesynth::system_program("GAME", {{0x7000, first}, {0x7100, second}, {0x7200, third}}, 0x7000);
}

inline tapesynth::Program framed(const Bytes& data) {
    tapesynth::Program p;
    p.data = data;
    p.framed = true;
    return p;
}

// Leader and sync, then each program's recorded bits 8 to a byte, the first in bit 7. With
// `last_bit_lost`, the last bit of each is left out and with it the byte it would complete;
// else the last byte is completed with 0 bits.
inline Bytes packed_image(const std::vector<tapesynth::Program>& programs, bool last_bit_lost) {
    Bytes out;
    for (const tapesynth::Program& p : programs) {
        if (!p.sync) continue;
        const Bytes leader = cas_leader();
        out.insert(out.end(), leader.begin(), leader.end());
        std::vector<bool> bits = tapesynth::recorded_bits(p);
        if (last_bit_lost && !bits.empty()) bits.resize((bits.size() - 1) / 8 * 8);
        for (size_t i = 0; i < bits.size(); i += 8) {
            uint8_t v = 0;
            for (size_t j = 0; j < 8; ++j) v = static_cast<uint8_t>((v << 1) | (i + j < bits.size() && bits[i + j]));
            out.push_back(v);
        }
    }
    return out;
}

// The image korvel makes of a recording of `programs`: every bit of every program.
inline Bytes korvel_image(const std::vector<tapesynth::Program>& programs) { return packed_image(programs, false); }

// The image of a converter that never measures a program's last bit (korvel's before it did):
// each program's last byte is short, by 1 to 8 bits.
inline Bytes short_image(const std::vector<tapesynth::Program>& programs) { return packed_image(programs, true); }

// A hand-written image: leader, sync, then `data` as it stands (no start bits).
inline Bytes aligned_image(const Bytes& data) {
    Bytes out = cas_leader();
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A hand-written image with a 0 bit after every byte, packed 8 to a byte, the rest of the last
// byte filled with zeros.
inline Bytes zero_after_image(const Bytes& data) {
    std::vector<bool> bits;
    for (uint8_t b : data) {
        for (int i = 7; i >= 0; --i) bits.push_back((b >> i) & 1);
        bits.push_back(false);
    }
    Bytes out = cas_leader();
    for (size_t i = 0; i < bits.size(); i += 8) {
        uint8_t v = 0;
        for (size_t j = 0; j < 8; ++j) v = static_cast<uint8_t>((v << 1) | (i + j < bits.size() && bits[i + j]));
        out.push_back(v);
    }
    return out;
}

// A 500-baud image as the machine writes it at low speed: `leader` 0x00 bytes, the sync byte
// 0xA5, then `data` byte after byte (no start bits).
inline Bytes slow_image(const Bytes& data, size_t leader = 256) {
    Bytes out(leader, 0x00);
    out.push_back(0xA5);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The bit stream of `image` `shift` bits later (0 to 7): zeros in front, the bits moved along.
inline Bytes shifted_bits(const Bytes& image, unsigned shift) {
    Bytes out(image.size() + (shift ? 1 : 0), 0);
    for (size_t i = 0; i < image.size() * 8; ++i) {
        if ((image[i / 8] >> (7 - i % 8)) & 1) {
            const size_t at = i + shift;
            out[at / 8] = static_cast<uint8_t>(out[at / 8] | (0x80 >> (at % 8)));
        }
    }
    return out;
}

}  // namespace korvel_test
