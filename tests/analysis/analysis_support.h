// Fixtures of the tests of the analysis (and of korvel-list and the summary box, which show it):
// real-format programs made with the tape synthesizer, the images korvel makes of them (and those
// of a converter that loses each program's last bit), images written by hand in the other
// framings, and a few looks at what the analysis found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/programs.h"
#include "tapesynth.h"
#include "test_support.h"

namespace korvel_test {

inline std::vector<korvel::ProgramReport> analyse(const Bytes& image) {
    return korvel::analyse_image(image.data(), image.size());
}

inline uint16_t le16_at(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// Whether a problem of that severity names `part`.
inline bool has_problem(const korvel::ProgramReport& p, const std::string& part, bool damage = true) {
    for (const korvel::Problem& problem : p.problems) {
        if (problem.damage == damage && problem.text.find(part) != std::string::npos) return true;
    }
    return false;
}

inline size_t count_of_text(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Every problem of a program, a line each, for the message of a failed test.
inline std::string problems_of(const korvel::ProgramReport& p) {
    std::string text;
    for (const korvel::Problem& problem : p.problems)
        text += (problem.damage ? "[damage] " : "[warning] ") + problem.text + "\n";
    return text;
}

// A BASIC program of a few lines, named 'H', saved on a Model III.
// A record of a BASIC data file as PRINT #-1 writes it: the text, then 0D.
inline Bytes record(const std::string& text) {
    Bytes b(text.begin(), text.end());
    b.push_back(0x0D);
    return b;
}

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

// Programs whose lengths leave `residue` bytes over whole groups of 8, so that in the machine's
// framing their bits end `residue` bits into a byte (0: on a byte boundary).
inline Bytes basic_of_residue(size_t residue) {
    for (size_t n = 0;; ++n) {
        const Bytes b = tapesynth::basic_program('R', {"10 REM " + std::string(n, 'X')}, 0x43E9);
        if (b.size() % 8 == residue) return b;
    }
}

inline Bytes system_of_residue(size_t residue, uint16_t entry) {
    for (size_t n = 1;; ++n) {
        const Bytes b = tapesynth::system_program("R", {{0x7000, Bytes(n, 0xC9)}}, entry);
        if (b.size() % 8 == residue) return b;
    }
}

// The bundled example's two programs (examples/hello.bas and examples/squares.bas) as CSAVE
// writes them, with no gap between them.
inline std::vector<tapesynth::Program> example_back_to_back() {
    std::vector<tapesynth::Program> programs = {
        framed(tapesynth::basic_program(
            'H', {"10 REM KORVEL EXAMPLE ONE", "20 PRINT \"HELLO FROM THE TAPE\"", "30 GOTO 20"}, 0x43E9)),
        framed(
            tapesynth::basic_program('S', {"10 REM KORVEL EXAMPLE TWO", "20 FOR I=1 TO 10:PRINT I*I:NEXT"}, 0x43E9))};
    for (tapesynth::Program& p : programs) p.silence_after_ms = 0;
    return programs;
}

// A recording as a player of tape images writes one: a full-scale square wave from the first
// frame on, 8-bit mono.
inline tapesynth::Options played_image_options(uint32_t sample_rate) {
    tapesynth::Options o;
    o.sample_rate = sample_rate;
    o.square = true;
    o.amplitude = 1.0;
    o.silence_before_ms = 0;
    return o;
}

// Seconds from the start of a leader of 256 bytes to the end of its sync byte.
inline double leader_and_sync_seconds() {
    const double byte_clocks = 4.0 * (tapesynth::kOneBitClocks + tapesynth::kZeroBitClocks);
    return (256 * byte_clocks + tapesynth::kZeroBitClocks + 7.0 * tapesynth::kOneBitClocks) / tapesynth::kClockHz;
}

// A dropout: `ms` milliseconds of 8-bit mono frames from `from_seconds` on made silent.
inline void drop_out(Bytes* frames, double from_seconds, double ms, uint32_t sample_rate) {
    const size_t first = static_cast<size_t>(from_seconds * sample_rate);
    const size_t count = static_cast<size_t>(ms * sample_rate / 1000);
    for (size_t k = first; k < first + count && k < frames->size(); ++k) (*frames)[k] = 0x80;
}

// The example back to back, as a player of tape images records it, with a dropout of 1.5 ms in
// the first program's sync byte: the first program's sync byte is never read.
inline Bytes example_with_first_sync_lost(uint32_t sample_rate) {
    Bytes frames = tapesynth::synthesize_frames(example_back_to_back(), played_image_options(sample_rate));
    drop_out(&frames, leader_and_sync_seconds() - 0.003, 1.5, sample_rate);
    return frames;
}

}  // namespace korvel_test
