// Recordings for the benchmarks: a few programs made with the tape synthesizer, repeated until
// the recording reaches the size asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tapesynth.h"

namespace korvel_bench {

inline std::vector<uint8_t> program_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    uint32_t x = seed;
    for (uint8_t& b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

// About ninety seconds of tape: programs of different sizes, one of them inverted, and a leader
// without its sync byte, with pauses between them.
inline std::vector<tapesynth::Program> bench_programs() {
    const size_t sizes[] = {6000, 300, 9000, 1200, 2500};
    std::vector<tapesynth::Program> programs;
    uint32_t seed = 7;
    for (size_t n : sizes) {
        tapesynth::Program p;
        p.data = program_bytes(n, seed++);
        p.silence_after_ms = 400 + 150.0 * static_cast<double>(seed % 5);
        programs.push_back(p);
    }
    programs[2].inverted = true;
    tapesynth::Program lone;
    lone.sync = false;
    lone.leader_bytes = 200;
    lone.silence_after_ms = 500;
    programs.insert(programs.begin() + 3, lone);
    return programs;
}

// A soft, slightly noisy sine recording, the way a real tape deck gives it.
inline tapesynth::Options bench_options(uint32_t rate, unsigned bits, unsigned channels, bool inverted) {
    tapesynth::Options o;
    o.sample_rate = rate;
    o.bits = bits;
    o.channels = channels;
    o.inverted = inverted;
    o.amplitude = 0.45;
    o.noise = 0.01;
    o.silence_before_ms = 300;
    return o;
}

// The frames of bench_programs() in the format of `o`, once.
inline std::vector<uint8_t> base_frames(const tapesynth::Options& o) {
    return tapesynth::synthesize_frames(bench_programs(), o);
}

// The base frames repeated up to `target_bytes` bytes (the last copy cut short).
inline std::vector<uint8_t> repeated_frames(const tapesynth::Options& o, size_t target_bytes) {
    const std::vector<uint8_t> base = base_frames(o);
    std::vector<uint8_t> out;
    out.reserve(target_bytes);
    while (out.size() < target_bytes) {
        const size_t take = target_bytes - out.size() < base.size() ? target_bytes - out.size() : base.size();
        out.insert(out.end(), base.begin(), base.begin() + static_cast<long>(take));
    }
    return out;
}

// About ninety seconds of a 500-baud tape as a Model I and a Model III write it: programs of
// different sizes with leaders of 255 and 83 zero bytes, one of them of the other polarity, with
// pauses between them.
inline std::vector<tapesynth::LowProgram> low_bench_programs() {
    const size_t sizes[] = {1500, 200, 2500, 600};
    std::vector<tapesynth::LowProgram> programs;
    uint32_t seed = 11;
    for (size_t n : sizes) {
        tapesynth::LowProgram p;
        p.data = program_bytes(n, seed++);
        p.leader_bytes = seed % 2 ? 255 : 83;
        p.silence_after_ms = 600 + 200.0 * static_cast<double>(seed % 3);
        programs.push_back(p);
    }
    programs[1].inverted = true;
    return programs;
}

// A recorder's pulses with light noise and some hum.
inline tapesynth::LowOptions low_bench_options(uint32_t rate, unsigned bits, unsigned channels) {
    tapesynth::LowOptions o;
    o.sample_rate = rate;
    o.bits = bits;
    o.channels = channels;
    o.amplitude = 0.45;
    o.noise = 0.01;
    o.hum = 0.02;
    o.silence_before_ms = 300;
    return o;
}

// The frames of low_bench_programs() repeated up to `target_bytes` bytes (the last copy cut short).
inline std::vector<uint8_t> low_repeated_frames(const tapesynth::LowOptions& o, size_t target_bytes) {
    const std::vector<uint8_t> base = tapesynth::low_synthesize_frames(low_bench_programs(), o);
    std::vector<uint8_t> out;
    out.reserve(target_bytes);
    while (out.size() < target_bytes) {
        const size_t take = target_bytes - out.size() < base.size() ? target_bytes - out.size() : base.size();
        out.insert(out.end(), base.begin(), base.begin() + static_cast<long>(take));
    }
    return out;
}

}  // namespace korvel_bench
