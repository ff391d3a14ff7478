// The conditioning of a channel: the filters' responses, the clicks bridged, the level follower
// and its gate, the channel taken, and the same frames whatever the threads.
#include "rescue/conditioning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/bytes.h"

namespace {

using korvel::Biquad;
using korvel::Conditioning;
using korvel::ConditionJob;

constexpr double PI = 3.14159265358979323846;
constexpr uint32_t RATE = 44100;

// The gain of a filter on a steady sine: the peak of its output once it has settled.
double gain_on_sine(std::vector<Biquad> sections, double hz) {
    double peak = 0;
    const int frames = static_cast<int>(RATE);  // a second: the slowest section has settled
    for (int k = 0; k < frames; ++k) {
        double v = std::sin(2 * PI * hz * k / RATE);
        for (Biquad& f : sections) v = korvel::biquad_step(&f, v);
        if (k > frames / 2) peak = std::fmax(peak, std::fabs(v));
    }
    return peak;
}

std::vector<Biquad> fourth_order(Biquad (*section)(double, double, uint32_t), double hz) {
    return {section(hz, korvel::BUTTERWORTH_Q4[0], RATE), section(hz, korvel::BUTTERWORTH_Q4[1], RATE)};
}

TEST(Filters, PassTheTonesAndStopWhatLiesOutside) {
    const struct {
        const char* name;
        std::vector<Biquad> sections;
        double hz;
        double low;  // the gain lies in [low, high]
        double high;
    } CASES[] = {
        // The tape's tones, 1333 Hz and 2667 Hz, pass the band-pass of the conditioning.
        {"high-pass 300 Hz (2nd order) at 1333 Hz",
         {korvel::high_pass_section(300, korvel::BUTTERWORTH_Q2, RATE)},
         1333,
         0.97,
         1.01},
        {"high-pass 300 Hz (2nd order) at 50 Hz",
         {korvel::high_pass_section(300, korvel::BUTTERWORTH_Q2, RATE)},
         50,
         0.0,
         0.03},
        {"high-pass 300 Hz (2nd order) at 150 Hz",
         {korvel::high_pass_section(300, korvel::BUTTERWORTH_Q2, RATE)},
         150,
         0.2,
         0.3},
        {"high-pass 300 Hz (4th order) at 150 Hz", fourth_order(korvel::high_pass_section, 300), 150, 0.05, 0.07},
        {"high-pass 300 Hz at its corner", fourth_order(korvel::high_pass_section, 300), 300, 0.69, 0.72},
        {"low-pass 4 kHz at 2667 Hz", fourth_order(korvel::low_pass_section, 4000), 2667, 0.95, 1.0},
        {"low-pass 4 kHz at 8 kHz", fourth_order(korvel::low_pass_section, 4000), 8000, 0.0, 0.07},
        {"low-pass 4 kHz at its corner", fourth_order(korvel::low_pass_section, 4000), 4000, 0.69, 0.72},
        {"shelf +6 dB at 100 Hz", {korvel::high_shelf_section(2000, 6, RATE)}, 100, 0.99, 1.02},
        {"shelf +6 dB at 12 kHz", {korvel::high_shelf_section(2000, 6, RATE)}, 12000, 1.9, 2.0},
    };
    for (const auto& c : CASES) {
        const double gain = gain_on_sine(c.sections, c.hz);
        EXPECT_GE(gain, c.low) << c.name;
        EXPECT_LE(gain, c.high) << c.name;
    }
}

// 16-bit mono frames of levels.
std::vector<uint8_t> frames_of(const std::vector<double>& levels) {
    std::vector<uint8_t> out(levels.size() * 2);
    for (size_t k = 0; k < levels.size(); ++k) {
        const double v = std::fmax(-32768.0, std::fmin(32767.0, std::round(levels[k])));
        korvel::put_le16(&out[2 * k], static_cast<uint16_t>(static_cast<int16_t>(v)));
    }
    return out;
}

std::vector<int16_t> levels_of(const std::vector<uint8_t>& out) {
    std::vector<int16_t> levels(out.size() / 2);
    for (size_t k = 0; k < levels.size(); ++k) levels[k] = static_cast<int16_t>(korvel::get_le16(&out[2 * k]));
    return levels;
}

std::vector<int16_t> condition(const std::vector<uint8_t>& frames, korvel::FrameLayout layout, const Conditioning& c,
                               int channel = 0, int threads = -1) {
    ConditionJob job;
    job.data = frames.data();
    job.layout = layout;
    job.frame_count = static_cast<uint32_t>(frames.size() / korvel::frame_bytes(layout));
    job.sample_rate = RATE;
    job.channel = channel;
    job.settings = c;
    job.threads = threads;
    std::vector<uint8_t> out(size_t{job.frame_count} * 2);
    EXPECT_TRUE(korvel::condition_channel(job, out.data()));
    return levels_of(out);
}

const korvel::FrameLayout MONO16 = {true, false};

// A tone like the tape's: alternate cycles of 1333 Hz and 2667 Hz.
std::vector<double> tone(size_t frames, double peak) {
    std::vector<double> v(frames);
    double phase = 0;
    bool fast = false;
    for (size_t k = 0; k < frames; ++k) {
        v[k] = peak * std::sin(phase);
        phase += 2 * PI * (fast ? 2667.0 : 1333.0) / RATE;
        if (phase >= 2 * PI) {
            phase -= 2 * PI;
            fast = !fast;
        }
    }
    return v;
}

// Level at frames [from, to): the largest magnitude.
int peak_between(const std::vector<int16_t>& v, size_t from, size_t to) {
    int peak = 0;
    for (size_t k = from; k < to; ++k) peak = std::max(peak, std::abs(static_cast<int>(v[k])));
    return peak;
}

TEST(Declick, BridgesSpikesAndLeavesTheToneAlone) {
    const std::vector<double> clean = tone(RATE, 8000);
    std::vector<double> clicked = clean;
    const size_t at[] = {5000, 12345, 30001};
    for (size_t a : at) {
        clicked[a] += 25000;
        clicked[a + 1] -= 12000;
    }
    Conditioning declick;
    declick.declick = true;
    // A filtered channel comes out with its loudest peak at NORMAL_PEAK: the tone's, once the
    // clicks are out.
    const std::vector<int16_t> out = condition(frames_of(clicked), MONO16, declick);
    const std::vector<int16_t> untouched = condition(frames_of(clean), MONO16, declick);
    const double scale = korvel::NORMAL_PEAK / 8000;
    EXPECT_NEAR(peak_between(out, 0, out.size()), korvel::NORMAL_PEAK, 0.02 * korvel::NORMAL_PEAK);
    for (size_t a : at) {
        for (size_t k = a - 3; k <= a + 4; ++k) EXPECT_NEAR(out[k], clean[k] * scale, 2500 * scale) << k;
    }
    // Elsewhere the tone is as it was, and a clean tone loses nothing.
    for (size_t k = 100; k < clean.size() - 100; ++k) {
        EXPECT_NEAR(untouched[k], clean[k] * scale, scale) << k;
        if (k > 40000) {
            EXPECT_NEAR(out[k], clean[k] * scale, scale) << k;
        }
    }
    // Without the declick the spikes stay.
    const std::vector<int16_t> raw = condition(frames_of(clicked), MONO16, Conditioning());
    EXPECT_GT(raw[at[0]], 30000);
}

Conditioning followed() {
    Conditioning c;
    c.declick = true;
    c.high_pass_hz = 300;
    c.high_pass_order = 2;
    c.low_pass_hz = 4000;
    c.follow_level = true;
    return c;
}

TEST(LevelFollower, RaisesADropoutAndShutsTheHissBetweenPrograms) {
    // Hiss everywhere; the tone from 0.5 s to 2.5 s, and again from 3 s, with a dropout of 8 ms to
    // a tenth of its level at 1.5 s.
    std::vector<double> v(4 * RATE, 0.0);
    const std::vector<double> t = tone(v.size(), 12000);
    uint64_t state = 7;
    for (size_t k = 0; k < v.size(); ++k) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const double hiss = (static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5) * 1200;
        const double s = k / static_cast<double>(RATE);
        double level = (s >= 0.5 && s < 2.5) || s >= 3 ? 1.0 : 0.0;
        if (s >= 1.5 && s < 1.508) level = 0.1;
        v[k] = t[k] * level + hiss;
    }
    const std::vector<int16_t> out = condition(frames_of(v), MONO16, followed());
    const int tone_peak = peak_between(out, RATE, RATE + 4410);
    EXPECT_GT(tone_peak, 0.9 * korvel::FOLLOWED_LEVEL);
    EXPECT_LE(tone_peak, korvel::FOLLOWED_LIMIT);
    // The dropout is brought back to the tone's level, less than 6 dB below it.
    const size_t dropout = RATE * 3 / 2;
    EXPECT_GT(peak_between(out, dropout + 88, dropout + 264), tone_peak / 2);
    // The hiss before the first program and between the two is shut out.
    EXPECT_EQ(peak_between(out, 4410, RATE / 2 - 441), 0);
    EXPECT_EQ(peak_between(out, 2 * RATE + RATE / 2 + 441, 3 * RATE - 441), 0);
}

TEST(LevelFollower, LetsDigitalSilenceAndAQuietToneThrough) {
    // No hiss: a tone 40 steps high after silence is brought to the followed level.
    std::vector<double> v(2 * RATE, 0.0);
    const std::vector<double> t = tone(v.size(), 40);
    for (size_t k = RATE / 2; k < v.size(); ++k) v[k] = t[k];
    const std::vector<int16_t> out = condition(frames_of(v), MONO16, followed());
    EXPECT_EQ(peak_between(out, 0, RATE / 2 - 441), 0);
    EXPECT_GT(peak_between(out, RATE, RATE + 4410), 0.9 * korvel::FOLLOWED_LEVEL);
}

TEST(Conditioning, TakesTheChannelAskedFor) {
    // Left silent, right the tone: 16-bit and 8-bit stereo.
    const std::vector<double> t = tone(RATE / 2, 10000);
    for (bool wide : {true, false}) {
        std::vector<uint8_t> frames;
        for (double level : t) {
            if (wide) {
                frames.insert(frames.end(), {0, 0});
                const uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(std::lround(level)));
                frames.push_back(static_cast<uint8_t>(u & 0xFF));
                frames.push_back(static_cast<uint8_t>(u >> 8));
            } else {
                frames.push_back(128);
                frames.push_back(static_cast<uint8_t>(128 + std::lround(level / 256)));
            }
        }
        const korvel::FrameLayout layout = {wide, true};
        const std::vector<int16_t> left = condition(frames, layout, Conditioning(), 0);
        const std::vector<int16_t> right = condition(frames, layout, Conditioning(), 1);
        EXPECT_EQ(peak_between(left, 0, left.size()), 0) << wide;
        EXPECT_NEAR(peak_between(right, 0, right.size()), 10000, wide ? 1 : 256) << wide;
    }
}

TEST(Conditioning, GivesTheSameFramesOnAnyNumberOfThreads) {
    // Long enough for many chunks, with hiss, clicks and a changing level.
    std::vector<double> v = tone(3 * RATE + 1234, 9000);
    uint64_t state = 3;
    for (size_t k = 0; k < v.size(); ++k) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        v[k] = v[k] * (1 + 0.5 * std::sin(k * 1e-4)) +
               (static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5) * 3000;
        if (k % 40000 == 17) v[k] += 20000;
    }
    const std::vector<uint8_t> frames = frames_of(v);
    Conditioning shelf = followed();
    shelf.shelf_db = 6;
    Conditioning low_pass;
    low_pass.low_pass_hz = 4000;
    for (const Conditioning& c : {followed(), shelf, low_pass}) {
        const std::vector<int16_t> alone = condition(frames, MONO16, c, 0, 0);
        for (int threads : {1, 3, 8}) EXPECT_EQ(condition(frames, MONO16, c, 0, threads), alone) << threads;
    }
}

void* refuse(void*, size_t) { return nullptr; }

TEST(Conditioning, FailsWhenItsScratchIsRefused) {
    const std::vector<uint8_t> frames = frames_of(tone(RATE, 9000));
    ConditionJob job;
    job.data = frames.data();
    job.layout = MONO16;
    job.frame_count = RATE;
    job.settings = followed();
    job.memory.allocate = refuse;
    std::vector<uint8_t> out(2 * RATE);
    EXPECT_FALSE(korvel::condition_channel(job, out.data()));
}

}  // namespace
