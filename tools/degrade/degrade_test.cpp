// The degrade tool's damage does what it says, and the damage set is what its description says.
#include "degrade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "damage_set.h"
#include "tapesynth.h"

namespace {

// Sends known tones or silence through apply_damage with a few settings turned on and the others
// at their defaults, then measures the result by its peak, by its rising zero crossings or frame
// by frame against the clean signal. A signal of kRate frames lasts one second, so its count of
// rises is nearly its frequency in Hz. The last test checks the list of damage kinds and the
// programs of one case instead.
constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kRate = 44100;

std::vector<double> sine(double hz, double peak, size_t frames) {
  std::vector<double> v(frames);
  for (size_t k = 0; k < frames; ++k) v[k] = peak * std::sin(2 * kPi * hz * double(k) / kRate);
  return v;
}

double peak_of(const std::vector<double>& v, size_t from, size_t to) {
  double p = 0;
  for (size_t k = from; k < to; ++k) p = std::max(p, std::fabs(v[k]));
  return p;
}

// Counts upward zero crossings, one per cycle. Frame 0 has no frame before it, so a tone that
// starts at exactly zero loses its first rise: 1000 Hz for one second gives 999.
size_t rises(const std::vector<double>& v) {
  size_t n = 0;
  for (size_t k = 1; k < v.size(); ++k) n += v[k - 1] < 0 && v[k] >= 0;
  return n;
}

TEST(Degrade, NoiseStaysWithinItsPeakAndReachesIt) {
  degrade::Damage d;
  d.noise = 0.1;
  const std::vector<double> clean = sine(1000, 0.5, kRate);
  const auto out = degrade::apply_damage(clean, kRate, d);
  double most = 0;
  for (size_t k = 0; k < clean.size(); ++k) most = std::max(most, std::fabs(out[0][k] - clean[k]));
  EXPECT_LE(most, 0.1);
  // Uniform noise passes 0.099 of its 0.1 peak in about 1 frame of 100, some 441 of the 44100, so
  // noise at the right level is practically certain to get here.
  EXPECT_GE(most, 0.099);
}

TEST(Degrade, HumIsItsFundamentalAndThirdHarmonic) {
  degrade::Damage d;
  d.hum = 0.2;
  d.hum_third = 0.1;
  const auto out = degrade::apply_damage(std::vector<double>(kRate, 0.0), kRate, d);
  EXPECT_EQ(rises(out[0]), 50u);  // the third harmonic at a third of the fundamental adds none
  const double p = peak_of(out[0], 0, kRate);
  // The fundamental alone would stop at 0.2, so a higher peak shows the third harmonic; the two
  // together cannot pass 0.2 + 0.1.
  EXPECT_GT(p, 0.2);
  EXPECT_LE(p, 0.3);
}

TEST(Degrade, SpeedChangesThePitch) {
  for (double speed : {0.92, 1.04}) {
    degrade::Damage d;
    d.speed = speed;
    const auto out = degrade::apply_damage(sine(1000, 0.5, kRate), kRate, d);
    // A slower tape plays the second longer: its frames count too.
    const double played = double(rises(out[0])) / 1000;
    // The speed changes how long the cycles take, not how many there are: at 0.92 they spread over
    // about 47935 frames, at 1.04 they end after about 42404 and the silence behind them adds no
    // rises.
    EXPECT_NEAR(played, 1.0, 0.002) << speed;
    EXPECT_NEAR(double(out[0].size()), kRate / std::min(speed, 1.0), 2) << speed;
  }
}

TEST(Degrade, ADropoutLowersTheLevelToItsDepth) {
  degrade::Damage d;
  d.dropout_every_s = 0.25;
  d.dropout_ms = 20;
  d.dropout_depth = 0.1;
  const auto out = degrade::apply_damage(sine(2000, 0.5, kRate), kRate, d);
  size_t low = 0;
  for (size_t from = 0; from + 441 < out[0].size(); from += 441) {
    const double p = peak_of(out[0], from, from + 441);
    // A stretch of 441 frames is 10 ms and holds 20 cycles of the tone, so its peak shows the
    // level: 0.5 outside a dropout, 0.1 * 0.5 = 0.05 well inside one. The limit of 0.06 leaves a
    // small margin.
    if (p < 0.06) ++low;
    EXPECT_TRUE(p < 0.06 || p > 0.05) << from;
  }
  // Every quarter of a second 20 ms, less the edges: one 10 ms stretch in two of them at least.
  EXPECT_GE(low, 3u);
  EXPECT_LE(low, 8u);
}

TEST(Degrade, TheSecondTrackComesLate) {
  degrade::Damage d;
  d.stereo = true;
  d.late_ms = 1000.0 * 9 / kRate;  // nine frames
  const std::vector<double> clean = sine(700, 0.5, 4410);
  const auto out = degrade::apply_damage(clean, kRate, d);
  ASSERT_EQ(out.size(), 2u);
  for (size_t k = 9; k < clean.size(); ++k) EXPECT_NEAR(out[1][k], clean[k - 9], 1e-9) << k;
}

TEST(Degrade, QuietLeavesTheToneThatManySteps) {
  degrade::Damage d;
  d.quiet_steps = 8;
  d.tone_peak = 0.5;
  const auto out = degrade::apply_damage(sine(1000, 0.5, kRate), kRate, d);
  EXPECT_NEAR(peak_of(out[0], 0, kRate) * 32768, 8, 1e-9);
  // Multiplying by 32768, a power of two, is exact in a double, so whole steps can be compared
  // without a tolerance.
  for (double v : out[0]) EXPECT_EQ(v * 32768, std::round(v * 32768));
}

TEST(Degrade, TheSameSeedGivesTheSameRecording) {
  degrade::Damage d;
  d.noise = 0.05;
  d.clicks = 5;
  d.wow = 0.01;
  const std::vector<double> clean = sine(1500, 0.5, kRate);
  d.seed = 4;
  const auto a = degrade::apply_damage(clean, kRate, d);
  const auto b = degrade::apply_damage(clean, kRate, d);
  d.seed = 5;
  const auto c = degrade::apply_damage(clean, kRate, d);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

TEST(Degrade, FramesReadBackAsWritten) {
  degrade::Damage d;
  d.stereo = true;
  d.late_ms = 0.3;
  const auto channels = degrade::apply_damage(sine(900, 0.4, 1000), kRate, d);
  for (unsigned bits : {8u, 16u}) {
    const auto wav = tapesynth::wav_file(degrade::encode_frames(channels, bits), kRate, bits, 2);
    const degrade::WavLevels back = degrade::read_wav(wav);
    EXPECT_EQ(back.sample_rate, kRate);
    ASSERT_EQ(back.channels.size(), 2u);
    for (size_t c = 0; c < 2; ++c) {
      // Rounding errs by half a step at most and the limit is one whole step; the tone's peak of
      // 0.4 stays clear of clipping.
      for (size_t k = 0; k < 1000; ++k)
        EXPECT_NEAR(back.channels[c][k], channels[c][k], bits == 16 ? 1.0 / 32768 : 1.0 / 128);
    }
  }
}

TEST(DamageSet, HoldsEightProgramsOfBothKindsAndUniqueKinds) {
  const std::vector<degrade::DamageKind> kinds = degrade::damage_kinds();
  std::set<std::string> names;
  size_t harder = 0;
  for (const auto& k : kinds) {
    names.insert(k.name);
    harder += k.harder;
  }
  EXPECT_EQ(names.size(), kinds.size());
  EXPECT_EQ(kinds.size() - harder, 15u);
  EXPECT_GE(harder, 12u);
  const degrade::DamageCase c = degrade::make_case(kinds[0], 2, 0.3);
  ASSERT_EQ(c.programs.size(), degrade::kSetPrograms);
  // The programs follow from the seed and the third argument, not from the kind of damage.
  EXPECT_EQ(c.programs, degrade::set_programs(2, 0.3));
  for (size_t k = 0; k < c.programs.size(); ++k) {
    // BASIC begins D3 D3 D3, SYSTEM 55.
    EXPECT_EQ(c.programs[k][0], k % 2 == 0 ? 0xD3 : 0x55) << k;
    EXPECT_EQ(c.basic[k], k % 2 == 0) << k;
  }
  EXPECT_NE(degrade::set_programs(1), degrade::set_programs(2));
}

}  // namespace
