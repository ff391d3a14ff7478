// The decoder's timing windows: cycle lengths in frames, derived once from the sample rate.
#pragma once

#include <cstdint>

namespace korvel {

struct TimingWindows {
    uint8_t cycle_min = 0;        // the shortest cycle accepted
    uint8_t cycle_tolerance = 0;  // the largest difference of two leader cycles that still match
    uint8_t bit_split = 0;        // a cycle of at most this many frames is a 1 bit
    uint8_t cycle_max = 0;        // the longest leader cycle accepted
};

// Each window is sample_rate divided by a tone frequency in hertz, cut to its low 8 bits.
inline TimingWindows make_timing_windows(uint32_t sample_rate) {
    TimingWindows w;
    w.cycle_min = static_cast<uint8_t>(sample_rate / 6173u);
    w.cycle_tolerance = static_cast<uint8_t>(sample_rate / 4273u);
    w.bit_split = static_cast<uint8_t>(sample_rate / 1984u);
    w.cycle_max = static_cast<uint8_t>(sample_rate / 992u);
    return w;
}

}  // namespace korvel
