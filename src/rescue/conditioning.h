// The conditioning of one channel of a worn recording in front of the unchanged decoder: clicks
// taken out, a band-pass of minimum-phase IIR filters (a linear-phase filter rings before an
// edge and makes false ones), and a level follower with a gate for the silence between programs.
// Its output is 16-bit mono frames, which the decoder reads as it reads any recording.
//
// The work is cut into chunks on a fixed grid, each filtered from a fresh state a stretch before
// it (the filters forget their start within a few milliseconds), so that any number of threads
// gives the same frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../common/memory.h"
#include "../input/levels.h"

namespace korvel {

// A second-order section in the transposed direct form II.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;
};

inline double biquad_step(Biquad* f, double x) {
    const double y = f->b0 * x + f->z1;
    f->z1 = f->b1 * x - f->a1 * y + f->z2;
    f->z2 = f->b2 * x - f->a2 * y;
    return y;
}

// The sections of the bilinear transform, their corner prewarped: a high-pass and a low-pass of
// quality q at `hz`, and a high shelf of `gain_db` whose midpoint lies at `hz` (slope 1).
Biquad high_pass_section(double hz, double q, uint32_t sample_rate);
Biquad low_pass_section(double hz, double q, uint32_t sample_rate);
Biquad high_shelf_section(double hz, double gain_db, uint32_t sample_rate);

// The two sections of a fourth-order Butterworth filter have these qualities, the one of a
// second-order filter this one.
constexpr double BUTTERWORTH_Q4[2] = {0.54119610014619698, 1.3065629648763766};
constexpr double BUTTERWORTH_Q2 = 0.70710678118654752;

// What one pass does to a channel. With nothing asked for, the channel's samples as they are
// (8-bit ones scaled to 16 bits).
struct Conditioning {
    bool declick = false;       // a sample far off its neighbours' trend is replaced
    double high_pass_hz = 0;    // Butterworth; 0: none
    int high_pass_order = 4;    // 2 or 4
    double low_pass_hz = 0;     // fourth-order Butterworth; 0: none
    double shelf_db = 0;        // a high shelf; 0: none
    double shelf_hz = 2000;     // its midpoint
    bool invert = false;        // the output upside down
    bool follow_level = false;  // the level follower and its gate; else, when filtered, the
                                // loudest peak brought to NORMAL_PEAK
};

// The level the follower holds the tone at (its mean square root), the limit of its output, and
// the peak a filtered channel without the follower is brought to. The decoder times a cycle from
// a rise above a tenth of the loudest sample, and the later that comes in the rise, the more a
// 1's cycle and a 0's differ in it (their slopes differ): held to the limit, the loudest sample
// is near the tone's own peak, not a hiss peak or the edge of a dropout three times as high.
constexpr double FOLLOWED_LEVEL = 7000;
constexpr double FOLLOWED_LIMIT = 12000;
constexpr double NORMAL_PEAK = 30000;

// The channel to condition, and where its work is done.
struct ConditionJob {
    const unsigned char* data = nullptr;  // the data chunk
    FrameLayout layout;
    uint32_t frame_count = 0;
    uint32_t sample_rate = 44100;
    int channel = 0;  // 0, or 1 for the second sample of a two-sample frame
    Conditioning settings;
    unsigned processors = 0;  // 0: as many as the system has
    MemoryHooks memory;       // the threads' scratch blocks
    int threads = -1;         // -1: as many as the frames pay for; 0: the calling thread alone
};

// Writes job.frame_count 16-bit little-endian levels into `out` (2 bytes a frame). False when
// the calling thread's scratch block is refused (`out` is then not to be used).
bool condition_channel(const ConditionJob& job, unsigned char* out);

}  // namespace korvel
