// The low-speed decoder's harness: one decoding of synthesized frames into rooms the tests own,
// each with guard entries after it so that a write past the room shows, and what it found.
#pragma once

#include <cstdint>
#include <vector>

#include "decoder/low_speed.h"
#include "input/levels.h"
#include "tapesynth.h"

namespace korvel_test {

// Runs one low-speed decoding over frames held in memory and hands back what it stored as vectors
// a test can compare. The decode_low that takes programs synthesizes their frames and passes them
// to the one that takes raw frames. That one scans the levels, derives the pulse level, lays out
// guarded rooms for each rate, decodes, checks the guards and copies the results out. The rooms
// live only for that call, so LowFound holds copies, not pointers into them.
constexpr unsigned char LOW_GUARD = 0xEE;
constexpr uint32_t LOW_GUARD_FRAME = 0xEEEEEEEEu;

struct LowFound {
    korvel::LowResult result;
    // By rate: the rooms' contents up to their counts (or capacities), and whether the guards
    // after them held.
    std::vector<unsigned char> bytes[korvel::LOW_RATE_COUNT];
    std::vector<uint32_t> frames[korvel::LOW_RATE_COUNT];
    std::vector<korvel::LowProgram> programs[korvel::LOW_RATE_COUNT];
    // The counts as the decoder reports them, kept apart from the vectors' sizes because they go
    // on past a full room.
    uint32_t byte_count[korvel::LOW_RATE_COUNT] = {0, 0};
    uint32_t program_count[korvel::LOW_RATE_COUNT] = {0, 0};
    bool guards_held = true;

    // The bytes of program p of `rate`.
    std::vector<unsigned char> bytes_of(korvel::LowRate rate, size_t p) const {
        const korvel::LowProgram& g = programs[rate][p];
        return std::vector<unsigned char>(bytes[rate].begin() + g.first_byte,
                                          bytes[rate].begin() + g.first_byte + g.byte_count);
    }
};

inline korvel::FrameLayout layout_of_options(const tapesynth::LowOptions& o) {
    korvel::FrameLayout layout;
    layout.wide = o.bits == 16;
    layout.two_samples = o.channels == 2;
    return layout;
}

// Rooms of byte_room bytes and program_room programs for each rate (0: as low_byte_room and
// low_program_room say for the whole recording).
inline LowFound decode_low(const std::vector<uint8_t>& data, const korvel::FrameLayout& layout, uint32_t rate,
                           const korvel::LowThreads& threads = korvel::LowThreads(), uint32_t byte_room = 0,
                           uint32_t program_room = 0) {
    // The division drops a partial frame at the end; empty data gives 0 frames.
    const uint32_t frames = static_cast<uint32_t>(data.size() / korvel::frame_bytes(layout));
    const korvel::LevelScan scan = korvel::scan_levels(data.data(), frames, layout);
    const int16_t level = korvel::low_pulse_level(scan.range.min_level, scan.range.max_level);
    constexpr size_t GUARDS = 4;
    std::vector<unsigned char> bytes[korvel::LOW_RATE_COUNT];
    std::vector<uint32_t> byte_frames[korvel::LOW_RATE_COUNT];
    std::vector<korvel::LowProgram> programs[korvel::LOW_RATE_COUNT];
    korvel::LowRoom rooms[korvel::LOW_RATE_COUNT];
    korvel::LowProgram guard_program;
    // Only leader_frame marks a guard program, and only that field is compared afterwards.
    guard_program.leader_frame = LOW_GUARD_FRAME;
    for (int r = 0; r < korvel::LOW_RATE_COUNT; ++r) {
        const korvel::LowRate low = static_cast<korvel::LowRate>(r);
        // A nonzero byte_room applies to each rate alike.
        const uint32_t nb = byte_room ? byte_room : korvel::low_byte_room(frames, rate, low);
        const uint32_t np = program_room ? program_room : korvel::low_program_room(frames, rate, low);
        bytes[r].assign(nb + GUARDS, LOW_GUARD);
        byte_frames[r].assign(nb + GUARDS, LOW_GUARD_FRAME);
        programs[r].assign(np + GUARDS, guard_program);
        // The vectors must not be resized from here until the decoding is done, or these pointers
        // would dangle.
        rooms[r].bytes = bytes[r].data();
        rooms[r].byte_frames = byte_frames[r].data();
        // The capacity leaves out the guards, so the decoder is told of nb entries while nb + 4
        // exist.
        rooms[r].byte_capacity = nb;
        rooms[r].programs = programs[r].data();
        rooms[r].program_capacity = np;
    }
    LowFound found;
    found.result = korvel::decode_low_speed(data.data(), layout, frames, rate, level, rooms, threads);
    for (int r = 0; r < korvel::LOW_RATE_COUNT; ++r) {
        const uint32_t nb = rooms[r].byte_capacity;
        const uint32_t np = rooms[r].program_capacity;
        for (size_t g = 0; g < GUARDS; ++g) {
            found.guards_held = found.guards_held && bytes[r][nb + g] == LOW_GUARD &&
                                byte_frames[r][nb + g] == LOW_GUARD_FRAME &&
                                programs[r][np + g].leader_frame == LOW_GUARD_FRAME;
        }
        found.byte_count[r] = rooms[r].byte_count;
        found.program_count[r] = rooms[r].program_count;
        // Copying stops at the capacity, which keeps guards out of the results: with room for 10
        // bytes and 50 counted, 10 are kept and byte_count stays 50.
        const uint32_t kb = rooms[r].byte_count < nb ? rooms[r].byte_count : nb;
        const uint32_t kp = rooms[r].program_count < np ? rooms[r].program_count : np;
        found.bytes[r].assign(bytes[r].begin(), bytes[r].begin() + kb);
        found.frames[r].assign(byte_frames[r].begin(), byte_frames[r].begin() + kb);
        found.programs[r].assign(programs[r].begin(), programs[r].begin() + kp);
    }
    return found;
}

inline LowFound decode_low(const std::vector<tapesynth::LowProgram>& programs, const tapesynth::LowOptions& o,
                           const korvel::LowThreads& threads = korvel::LowThreads()) {
    return decode_low(tapesynth::low_synthesize_frames(programs, o), layout_of_options(o), o.sample_rate, threads);
}

// Pseudo-random program bytes.
inline std::vector<uint8_t> low_sample_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    uint32_t x = seed;
    for (uint8_t& b : out) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the low bits of such a generator repeat after short
        // periods. Seed 1 gives x = 1103527590 and a first byte of C6.
        b = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

}  // namespace korvel_test
