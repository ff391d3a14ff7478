/*
 * Tests a synthesizer that turns byte programs into tape recordings: expected bytes, bits and
 * moments are worked out here and compared with its output. In the first kind of recording a bit
 * is one full cycle, short for a 1 and long for a 0; in the low-speed kind, tested last, bits are
 * clock and data pulses. Small builders make the programs, options with a few fields changed shape
 * the recording, and little-endian readers take the WAV bytes apart. Two parameterized suites run
 * one check over tables of formats and timings. The tests share no mutable state, so their order
 * does not matter.
 */
#include "tapesynth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using tapesynth::Options;
using tapesynth::Program;
using tapesynth::SecondChannel;

// Cycle lengths worked out here from the clock, not taken from the library.
constexpr double kClock = 2027520.0;
// A 1 bit lasts 759 clock ticks, about 374 microseconds.
constexpr double kOneSeconds = 759.0 / kClock;
// A 0 bit lasts 1536 ticks, about 758 microseconds, so a recording's length depends on which bits
// it holds and not just on how many.
constexpr double kZeroSeconds = 1536.0 / kClock;

// Low byte first: the bytes D3 01 read as 0x01D3. There is no bounds check, so the caller must
// know that at + 1 lies inside the buffer.
uint32_t le16(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8;
}
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}
std::string tag(const std::vector<uint8_t>& b, size_t at) {
  return std::string(b.begin() + long(at), b.begin() + long(at) + 4);
}
// The narrowing brings the sign back: the bytes FF FF read as 65535 and become -1.
int16_t s16(const std::vector<uint8_t>& b, size_t at) {
  return int16_t(le16(b, at));
}

// The leader is counted in bytes, so 2 gives 16 cycles. Fields not set here keep their defaults;
// tests that need a missing sync byte, cut data, framing or inversion change the returned program.
Program make_program(std::vector<uint8_t> data, unsigned leader, double silence_after_ms = 20) {
  Program p;
  p.data = std::move(data);
  p.leader_bytes = leader;
  p.silence_after_ms = silence_after_ms;
  return p;
}

// ---------------------------------------------------------------------------

struct FormatCase {
  uint32_t rate;
  unsigned bits;
  unsigned channels;
  // Matters only with two channels; the mono rows carry "same" as a filler.
  SecondChannel second;
};

const char* second_name(SecondChannel s) {
  return s == SecondChannel::same ? "same" : s == SecondChannel::silent ? "silent" : "inverted";
}

// Also serves as the suffix of the test's name, so it must differ from row to row and hold only
// letters, digits and underscores, for example 48000Hz_16bit_2ch_same.
std::string format_name(const FormatCase& c) {
  return std::to_string(c.rate) + "Hz_" + std::to_string(c.bits) + "bit_" +
         std::to_string(c.channels) + "ch_" + second_name(c.second);
}

// GoogleTest finds this overload through the argument's namespace, so it must stay beside
// FormatCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << format_name(c);
}

class TapesynthFormat : public ::testing::TestWithParam<FormatCase> {};

// Takes the levels as the reference, checks that the frames are those levels packed into the
// chosen format, and that the file is a 44-byte header followed by the same frames.
TEST_P(TapesynthFormat, HeaderAndSamplesMatchLevels) {
  const FormatCase c = GetParam();
  Options o;
  o.sample_rate = c.rate;
  o.bits = c.bits;
  o.channels = c.channels;
  o.second_channel = c.second;
  o.silence_before_ms = 3;
  const std::vector<Program> progs{make_program({0xA5, 0x01}, 2, 3)};

  const std::vector<uint8_t> wav = tapesynth::synthesize_wav(progs, o);
  const std::vector<uint8_t> frames = tapesynth::synthesize_frames(progs, o);
  const std::vector<int16_t> levels = tapesynth::synthesize_levels(progs, o);
  // Bytes per frame: two 16-bit channels give 4, one 8-bit channel gives 1.
  const unsigned block = c.channels * c.bits / 8;

  // The size checks stop the test on failure because the loop further down indexes the frames by
  // the number of levels.
  ASSERT_EQ(levels.size(), tapesynth::frame_count(progs, o));
  ASSERT_EQ(frames.size(), levels.size() * block);
  ASSERT_EQ(frames.size() % 2, 0u);  // 8-bit mono is padded to an even frame count
  // Holds exactly only because the data length is even; an odd one would bring a pad byte with it.
  ASSERT_EQ(wav.size(), 44 + frames.size());
  EXPECT_EQ(tag(wav, 0), "RIFF");
  // The RIFF size leaves out its own 8 bytes, the tag and the size field: 44 - 8 = 36.
  EXPECT_EQ(le32(wav, 4), 36 + frames.size());
  EXPECT_EQ(tag(wav, 8), "WAVE");
  EXPECT_EQ(tag(wav, 12), "fmt ");
  EXPECT_EQ(le32(wav, 16), 16u);
  EXPECT_EQ(le16(wav, 20), 1u);
  EXPECT_EQ(le16(wav, 22), c.channels);
  EXPECT_EQ(le32(wav, 24), c.rate);
  // Bytes per second, for example 48000 * 4 = 192000 for 16-bit stereo.
  EXPECT_EQ(le32(wav, 28), c.rate * block);
  EXPECT_EQ(le16(wav, 32), block);
  EXPECT_EQ(le16(wav, 34), c.bits);
  EXPECT_EQ(tag(wav, 36), "data");
  EXPECT_EQ(le32(wav, 40), frames.size());
  EXPECT_TRUE(std::equal(frames.begin(), frames.end(), wav.begin() + 44));

  // Duration: 3 ms + 2 leader bytes + sync + 2 data bytes + 1 ms pause + 3 ms.
  // Ones + zeros: 0x55 = 4 + 4, 0x7F = 7 + 1, 0xA5 = 4 + 4, 0x01 = 1 + 7.
  const double seconds = 0.007 + 20 * kOneSeconds + 20 * kZeroSeconds;
  EXPECT_NEAR(double(levels.size()), seconds * c.rate, 2.0);

  size_t nonzero = 0;
  for (size_t k = 0; k < levels.size(); ++k) {
    const int level = levels[k];
    nonzero += level != 0;
    int first, second;
    if (c.bits == 16) {
      first = s16(frames, k * block);
      second = c.channels == 2 ? s16(frames, k * block + 2) : 0;
      EXPECT_EQ(first, level) << "frame " << k;
    } else {
      // 8-bit samples are unsigned with rest at 128. One step is 256 levels, so rounding may be
      // off by half a step, 128: level 1000 becomes 4, which stands for 1024.
      first = frames[k * block] - 128;
      second = c.channels == 2 ? frames[k * block + 1] - 128 : 0;
      EXPECT_LE(std::abs(first * 256 - level), 128) << "frame " << k;
    }
    if (c.channels == 2) {
      // Compared with the stored first channel, not with the level, so 8-bit rounding is not
      // judged twice. For an inverted channel a stored 100 is -28, and its partner must be 156, or
      // +28.
      const int want = c.second == SecondChannel::same     ? first
                       : c.second == SecondChannel::silent ? 0
                                                           : -first;
      ASSERT_EQ(second, want) << "frame " << k;
    }
  }
  // Complete silence would pass the sample comparisons above. About 22.6 of the 29.6 ms are
  // cycles, so a quarter is a loose lower bound.
  EXPECT_GT(nonzero, levels.size() / 4);
}

INSTANTIATE_TEST_SUITE_P(Formats, TapesynthFormat,
                         ::testing::Values(FormatCase{44100, 8, 1, SecondChannel::same},
                                           FormatCase{11025, 8, 1, SecondChannel::same},
                                           FormatCase{22050, 16, 1, SecondChannel::same},
                                           FormatCase{8000, 8, 2, SecondChannel::same},
                                           FormatCase{48000, 16, 2, SecondChannel::same},
                                           FormatCase{96000, 16, 2, SecondChannel::silent},
                                           FormatCase{44100, 8, 2, SecondChannel::inverted},
                                           FormatCase{192000, 16, 2, SecondChannel::inverted},
                                           FormatCase{250000, 16, 1, SecondChannel::same}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                           return format_name(info.param);
                         });

// Three data bytes need one pad byte. It counts in the RIFF size, 36 + 3 + 1 = 40, but not in the
// data chunk's own size, which stays 3.
TEST(Tapesynth, OddDataChunkIsPadded) {
  const std::vector<uint8_t> wav = tapesynth::wav_file({1, 2, 3}, 8000, 8, 1);
  ASSERT_EQ(wav.size(), 48u);
  EXPECT_EQ(le32(wav, 4), 40u);
  EXPECT_EQ(le32(wav, 40), 3u);
  EXPECT_EQ(wav[44], 1);
  EXPECT_EQ(wav[46], 3);
  EXPECT_EQ(wav[47], 0);
}

// ---------------------------------------------------------------------------
// Every half-cycle must start where the clock says, within one frame, through
// the whole recording: upward zero crossings start cycles, downward ones
// their second halves (the other way round for inverted programs).  This
// checks bit values and order, polarity, the pause and that timing does not
// drift.

struct TimingCase {
  const char* name;
  uint32_t rate;
  bool square;
  // Turns the whole recording over; each program has a flag of its own too, and the two cancel
  // when both are set.
  bool inverted;
  double pause_ms;
  std::vector<Program> programs;
};

struct ExpectedCycle {
  double start;   // seconds
  // Not simply half a cycle after the start: in the first data cycle the pause comes in between.
  double middle;  // start of the second half
};

// Rebuilds each program's bits, leader, sync and data, and walks them along one running time in
// seconds. It appends to spans one begin and end per program, without the silence that follows, so
// spans must start empty for its indices to match c.programs.
std::vector<ExpectedCycle> expected_cycles(const TimingCase& c, double silence_before_ms,
                                           std::vector<std::pair<double, double>>* spans) {
  std::vector<ExpectedCycle> cycles;
  double t = silence_before_ms / 1000;
  for (const Program& p : c.programs) {
    std::vector<bool> bits;
    auto add = [&](uint8_t b, int n) {
      // Takes the top n bits of b, most significant first; n = 0 adds nothing.
      for (int i = 7; i > 7 - n; --i) bits.push_back((b >> i) & 1);
    };
    for (unsigned i = 0; i < p.leader_bytes; ++i) add(0x55, 8);
    // Index of the first bit after the sync byte: a 16-byte leader fills 0 to 127, sync 128 to
    // 135, and data starts at 136.
    const size_t first_data = bits.size() + 8;
    if (p.sync) {
      add(0x7F, 8);
      // A negative data_bits means all the data. A limit of 13 over three bytes takes 8, 5 and 0
      // bits.
      long left = p.data_bits < 0 ? long(p.data.size() * 8) : p.data_bits;
      for (uint8_t b : p.data) {
        const int n = int(std::min(8L, left));
        add(b, n);
        left -= n;
      }
    }
    const double begin = t;
    for (size_t i = 0; i < bits.size(); ++i) {
      const double cycle = bits[i] ? kOneSeconds : kZeroSeconds;
      // The pause lengthens the first data cycle and moves everything after it. A program without
      // sync or without data has no such cycle and gets no pause.
      const double pause = p.sync && i == first_data ? c.pause_ms / 1000 : 0;
      cycles.push_back({t, t + cycle / 2 + pause});
      // The time is not rounded to frames here, so rounding that piles up in the recording shows
      // as a growing difference.
      t += cycle + pause;
    }
    spans->push_back({begin, t});
    t += p.silence_after_ms / 1000;
  }
  return cycles;
}

void PrintTo(const TimingCase& c, std::ostream* os) {
  *os << c.name;
}

class TapesynthTiming : public ::testing::TestWithParam<TimingCase> {};

// Finds the zero crossings in the levels and matches them one by one with the predicted cycles,
// after undoing each program's polarity so that every cycle begins with an upward swing.
TEST_P(TapesynthTiming, CyclesStartOnTheClock) {
  const TimingCase& c = GetParam();
  Options o;
  o.sample_rate = c.rate;
  o.square = c.square;
  o.inverted = c.inverted;
  o.pause_ms = c.pause_ms;
  o.silence_before_ms = 5;
  const std::vector<int16_t> levels = tapesynth::synthesize_levels(c.programs, o);

  std::vector<std::pair<double, double>> spans;
  const std::vector<ExpectedCycle> cycles = expected_cycles(c, o.silence_before_ms, &spans);
  ASSERT_FALSE(cycles.empty());

  // Fold each program's polarity in, then take upward crossings.
  std::vector<int> signs(levels.size(), 1);
  for (size_t p = 0; p < spans.size(); ++p) {
    // Unequal flags mean inverted; two inversions cancel out.
    const int pol = (c.programs[p].inverted != c.inverted) ? -1 : 1;
    // The range is a frame or so wider than the sound to allow for rounding, and is clamped to the
    // recording.
    const long from = std::max(0L, long(spans[p].first * c.rate) - 1);
    const long to = std::min(long(levels.size()), long(spans[p].second * c.rate) + 2);
    for (long k = from; k < to; ++k) signs[size_t(k)] = pol;
    // The first sound of the program is its first half-cycle.
    for (long k = from; k < to; ++k)
      if (levels[size_t(k)] != 0) {
        // Looks at the raw level, so the polarity is checked before it is folded away.
        EXPECT_EQ(levels[size_t(k)] > 0 ? 1 : -1, pol) << "program " << p;
        break;
      }
  }
  std::vector<size_t> up, down;
  for (size_t k = 0; k < levels.size(); ++k) {
    // Both neighbours take the sign of frame k. With a sign each, the border between two programs
    // of different polarity could look like a crossing.
    const int prev = k ? levels[k - 1] * signs[k] : 0;
    const int cur = levels[k] * signs[k];
    // Accepting 0 as the earlier level lets a cycle that starts from rest count. The next positive
    // frame follows a positive one, so a crossing is counted once.
    if (cur > 0 && prev <= 0) up.push_back(k);
    if (cur < 0 && prev >= 0) down.push_back(k);
  }

  // The loop below indexes both lists by cycle, so the counts must agree first. For mixed_programs
  // that is 184 + 48 + 101 = 333 cycles.
  ASSERT_EQ(up.size(), cycles.size());
  ASSERT_EQ(down.size(), cycles.size());
  for (size_t i = 0; i < cycles.size(); ++i) {
    // The allowance stays at one frame however late the cycle comes, so drift cannot hide in a
    // long recording.
    ASSERT_NEAR(double(up[i]), cycles[i].start * c.rate, 1.0) << "cycle " << i;
    ASSERT_NEAR(double(down[i]), cycles[i].middle * c.rate, 1.0) << "cycle " << i;
  }
  // The spans stop at the last sound, so the closing silence is added here.
  const double end = spans.back().second + c.programs.back().silence_after_ms / 1000;
  // Shape: square waves sit at +-amplitude; sines peak near it and pass
  // through the values in between.
  size_t between = 0;
  int peak = 0;
  for (int16_t l : levels) {
    const int m = std::abs(int(l));
    peak = std::max(peak, m);
    // Counts levels below half the amplitude: sines pass through them, while square waves have
    // none.
    between += m != 0 && m < 8192;
    if (c.square) {
      ASSERT_TRUE(m == 0 || m == 16384) << l;
    }
  }
  EXPECT_LE(peak, 16384);
  // The samples of a sine can fall beside its top, so a little less than the full 16384 is
  // accepted.
  EXPECT_GE(peak, c.square ? 16384 : 15500);
  if (!c.square) {
    EXPECT_GT(between, cycles.size() / 2);
  }
  // Rounded up to whole frames, plus one if needed to make 8-bit mono even.
  EXPECT_GE(double(levels.size()), end * c.rate);
  EXPECT_LT(double(levels.size()), end * c.rate + 2);
}

// Three shapes of program in one recording: a full one, a leader whose data byte must not be
// recorded because sync is off, and one cut after 13 bits, that is 0x12 and the first five bits of
// 0x34.
std::vector<Program> mixed_programs() {
  Program cut = make_program({0x12, 0x34, 0x56}, 10);
  cut.data_bits = 13;
  Program leader_only = make_program({0xEE}, 6);
  leader_only.sync = false;
  return {make_program({0x00, 0xFF, 0x5A, 0xC3, 0x80, 0x01}, 16), leader_only, cut};
}

// Inverts the second and the third program; the first keeps its polarity, so the sign changes once
// within the recording.
std::vector<Program> with_inverted_middle() {
  std::vector<Program> p = mixed_programs();
  p[1].inverted = true;
  p[2].inverted = true;
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TapesynthTiming,
    ::testing::Values(
        TimingCase{"sine44100", 44100, false, false, 1.0, mixed_programs()},
        TimingCase{"square8000", 8000, true, false, 1.0, mixed_programs()},
        TimingCase{"sine11025_inverted", 11025, false, true, 1.0, mixed_programs()},
        TimingCase{"sine192000_pause2_5", 192000, false, false, 2.5, mixed_programs()},
        TimingCase{"square48000_program_inverted", 48000, true, false, 0.3, with_inverted_middle()},
        TimingCase{"sine22050_both_inverted", 22050, false, true, 1.0, with_inverted_middle()}),
    [](const ::testing::TestParamInfo<TimingCase>& info) { return std::string(info.param.name); });

// Averaged over long runs the cycles are 16.5 (1 bit) and 33.4 (0 bit)
// frames at 44100 Hz.
TEST(Tapesynth, AverageCycleLengthsAt44100) {
  Options o;
  const std::vector<uint8_t> ones(100, 0xFF), zeros(100, 0x00);
  std::vector<uint8_t> data = ones;
  data.insert(data.end(), zeros.begin(), zeros.end());
  const std::vector<int16_t> levels = tapesynth::synthesize_levels({make_program(data, 100)}, o);
  std::vector<size_t> up;
  for (size_t k = 1; k < levels.size(); ++k)
    if (levels[k] > 0 && levels[k - 1] <= 0) up.push_back(k);
  // 100 leader bytes, the sync byte and 200 data bytes. Cycles 0 to 799 are leader, 800 to 807
  // sync, 808 to 1607 ones and 1608 to 2407 zeros.
  ASSERT_EQ(up.size(), 800u + 8 + 1600);
  // Mean distance between starts. The rounding of the two end points is shared among hundreds of
  // cycles, so limits far below one frame can hold.
  auto average = [&](size_t from, size_t to) {
    return double(up[to] - up[from]) / double(to - from);
  };
  // Leader: 0x55 alternates, one 1 and one 0 per pair of cycles.
  EXPECT_NEAR(average(0, 800), (kOneSeconds + kZeroSeconds) * 44100 / 2, 0.25);
  // Data 0xFF, skipping the paused first cycle; then data 0x00.
  EXPECT_NEAR(average(809, 1607), kOneSeconds * 44100, 0.165);
  // From the first zero to the start of the last, 799 cycles, held to within one percent.
  EXPECT_NEAR(average(1608, 2407), kZeroSeconds * 44100, 0.334);
}

// ---------------------------------------------------------------------------

TEST(Tapesynth, InvertingNegatesExactlyTheRightPart) {
  Options o;
  o.sample_rate = 22050;
  const Program first = make_program({0x3C, 0x99}, 8, 50);
  Program second = make_program({0x42}, 8, 30);
  const std::vector<int16_t> plain = tapesynth::synthesize_levels({first, second}, o);
  second.inverted = true;
  const std::vector<int16_t> mixed = tapesynth::synthesize_levels({first, second}, o);
  o.inverted = true;
  const std::vector<int16_t> both = tapesynth::synthesize_levels({first, second}, o);

  ASSERT_EQ(plain.size(), mixed.size());
  ASSERT_EQ(plain.size(), both.size());
  Program half_gap = first;  // ends in the middle of the 50 ms gap
  half_gap.silence_after_ms = 25;
  // The split falls in silence, where a level and its negative are both 0, so its exact frame does
  // not matter.
  const size_t split = tapesynth::frame_count({half_gap}, o);
  size_t negated = 0;
  for (size_t k = 0; k < plain.size(); ++k) {
    if (k < split) {
      ASSERT_EQ(mixed[k], plain[k]) << k;
      ASSERT_EQ(both[k], -plain[k]) << k;
    } else {
      ASSERT_EQ(mixed[k], -plain[k]) << k;
      ASSERT_EQ(both[k], plain[k]) << k;
      negated += plain[k] != 0;
    }
  }
  // Makes sure that the second part held sound and the comparison was not just of zeros.
  EXPECT_GT(negated, 100u);
}

// The same seed must give the same recording twice and another seed a different one. What remains
// after subtracting the clean levels and the offset is the noise alone.
TEST(Tapesynth, NoiseAndOffsetAreDeterministicAndBounded) {
  Options o;
  o.bits = 16;
  const std::vector<Program> progs{make_program({0xDE, 0xAD}, 20)};
  const std::vector<int16_t> clean = tapesynth::synthesize_levels(progs, o);
  o.noise = 0.1;
  o.dc_offset = 0.05;
  o.seed = 7;
  const std::vector<int16_t> a = tapesynth::synthesize_levels(progs, o);
  const std::vector<uint8_t> wav_a = tapesynth::synthesize_wav(progs, o);
  EXPECT_EQ(tapesynth::synthesize_levels(progs, o), a);
  EXPECT_EQ(tapesynth::synthesize_wav(progs, o), wav_a);
  o.seed = 8;
  EXPECT_NE(tapesynth::synthesize_levels(progs, o), a);

  ASSERT_EQ(a.size(), clean.size());
  double sum = 0, peak = 0;
  for (size_t k = 0; k < a.size(); ++k) {
    // An offset of 0.05 of full scale is 1638.4 levels.
    const double d = double(a[k]) - clean[k] - 0.05 * 32768;
    sum += d;
    peak = std::max(peak, std::abs(d));
  }
  // Noise of 0.1 reaches at most 3276.8 levels; the 1.5 allows for rounding to whole levels.
  EXPECT_LE(peak, 0.1 * 32768 + 1.5);
  EXPECT_GE(peak, 0.095 * 32768);
  // The noise must centre on zero, or it would act as a further offset.
  EXPECT_LT(std::abs(sum / double(a.size())), 0.005 * 32768);
}

// Whatever the recorded leader, 40 or 300 bytes, the image has 256 leader bytes before each sync.
// A program without sync leaves nothing, while one with sync but no data still leaves leader and
// sync.
TEST(Tapesynth, ExpectedCasLayout) {
  Program a = make_program({1, 2, 3}, 40);
  Program leader_only = make_program({9, 9}, 256);
  leader_only.sync = false;
  Program cut = make_program({4, 5, 6}, 300);
  cut.data_bits = 15;
  Program empty = make_program({}, 256);

  // The cut program's 15 bits: 4, then the first 7 bits of 5 (0000010) and a 0.
  std::vector<uint8_t> want;
  for (std::vector<uint8_t> data :
       {std::vector<uint8_t>{1, 2, 3}, std::vector<uint8_t>{4, 0x04}, std::vector<uint8_t>{}}) {
    want.insert(want.end(), 256, 0x55);
    want.push_back(0x7F);
    want.insert(want.end(), data.begin(), data.end());
  }
  EXPECT_EQ(tapesynth::expected_cas({a, leader_only, cut, empty}), want);
  EXPECT_TRUE(tapesynth::expected_cas({leader_only}).empty());
}

// With framing on, a 0 bit precedes each data byte, so two bytes make 18 bits, and the image packs
// them eight at a time without regard to the original byte borders.
TEST(Tapesynth, FramedProgramsHaveAStartBitBeforeEveryByte) {
  Program p = make_program({0xD3, 0x01}, 256);
  p.framed = true;
  const std::vector<bool> want{false, true,  true,  false, true,  false, false, true,  true,
                               false, false, false, false, false, false, false, false, true};
  EXPECT_EQ(tapesynth::recorded_bits(p), want);
  // 18 bits: two whole bytes, then 2 bits completed with 0 bits; cut to 16 bits, two bytes.
  std::vector<uint8_t> image(256, 0x55);
  image.push_back(0x7F);
  image.push_back(0x69);  // 0 1101001
  image.push_back(0x80);  // 1 0000000
  image.push_back(0x40);  // 0 1, then 000000
  EXPECT_EQ(tapesynth::expected_cas({p}), image);
  // The limit counts recorded bits, start bits included: 16 drops the last two, and with them the
  // third byte.
  p.data_bits = 16;
  image.pop_back();
  EXPECT_EQ(tapesynth::expected_cas({p}), image);
  p.data_bits = 3;  // 0 1 1, then 00000
  image.pop_back();
  image.back() = 0x60;
  EXPECT_EQ(tapesynth::expected_cas({p}), image);

  // The recording holds the start bits: one more cycle per byte, each a 0 bit.
  Program plain = make_program({0xD3, 0x01}, 256);
  Program start = plain;
  start.framed = true;
  Options o;
  o.sample_rate = 100000;
  const double zero_bit_frames = 1536.0 / tapesynth::kClockHz * o.sample_rate;
  const double extra =
      double(tapesynth::frame_count({start}, o)) - double(tapesynth::frame_count({plain}, o));
  // Two start bits of 75.8 frames each, about 151.5 frames in all.
  EXPECT_NEAR(extra, 2 * zero_bit_frames, 1.0);
}

TEST(Tapesynth, BasicAndSystemProgramsAsTheMachineWritesThem) {
  // Each line starts with the address of the next one, low byte first. Both lines here take 9
  // bytes, 2 for the link, 2 for the number, 4 of text and a 0, so the links are 0x43F2 and
  // 0x43FB; a zero link ends the program.
  EXPECT_EQ(tapesynth::basic_program('A', {"10 PRINT\"X\"", "20 GOTO 10"}),
            (std::vector<uint8_t>{0xD3, 0xD3, 0xD3, 'A', 0xF2, 0x43, 10,  0,   0xB2, '"', 'X', '"',
                                  0,    0xFB, 0x43, 20,  0,    0x8D, ' ', '1', '0',  0,   0,   0}));
  // From where the Model I keeps a program, when asked.
  EXPECT_EQ(tapesynth::basic_program('A', {"10 END"}, 0x42E9),
            (std::vector<uint8_t>{0xD3, 0xD3, 0xD3, 'A', 0xEF, 0x42, 10, 0, 0x80, 0, 0, 0}));
  // Line numbers must not go down, and a line without a number is refused.
  EXPECT_THROW(tapesynth::basic_program('A', {"20 END", "10 END"}), std::invalid_argument);
  EXPECT_THROW(tapesynth::basic_program('A', {"END"}), std::invalid_argument);
  // ELSE is stored with a colon, 0x3A, put in front of its token.
  EXPECT_EQ(tapesynth::tokenize_basic("IF A THEN 1 ELSE 2"),
            (std::vector<uint8_t>{0x8F, ' ', 'A', ' ', 0xCA, ' ', '1', ' ', 0x3A, 0x95, ' ', '2'}));
  // A question mark gives the same token as PRINT. Words inside quotes and after REM stay as plain
  // letters.
  EXPECT_EQ(tapesynth::tokenize_basic("?\"PRINT\":REM GOTO"),
            (std::vector<uint8_t>{0xB2, '"', 'P', 'R', 'I', 'N', 'T', '"', ':', 0x93, ' ', 'G', 'O',
                                  'T', 'O'}));
  // DATA keeps its words as text only up to the colon; the second TO becomes a token.
  EXPECT_EQ(tapesynth::tokenize_basic("DATA TO:TO"),
            (std::vector<uint8_t>{0x88, ' ', 'T', 'O', ':', 0xBD}));

  // The name is filled up to six characters with spaces. The checksum is the low byte of the sum
  // of address and data: 0x01 + 0x70 + 0x10 + 0xFF = 0x180, so 0x80.
  EXPECT_EQ(tapesynth::system_program("AB", {{0x7001, {0x10, 0xFF}}}, 0x7001),
            (std::vector<uint8_t>{0x55, 'A', 'B', ' ', ' ', ' ', ' ', 0x3C, 2, 0x01, 0x70, 0x10,
                                  0xFF, uint8_t(0x01 + 0x70 + 0x10 + 0xFF), 0x78, 0x01, 0x70}));
  EXPECT_EQ(tapesynth::system_program("X", {{0, std::vector<uint8_t>(256, 1)}}, 0)[8],
            0);  // count 256 as 00
  EXPECT_THROW(tapesynth::system_program("X", {{0, {}}}, 0), std::invalid_argument);
  EXPECT_THROW(tapesynth::system_program("SEVENCH", {}, 0), std::invalid_argument);
}

TEST(Tapesynth, RejectsUnusableOptions) {
  const std::vector<Program> progs{make_program({1}, 1)};
  // Starts from default options and makes one change, so the exception can be put down to that
  // change.
  auto bad = [&](auto change) {
    Options o;
    change(o);
    return o;
  };
  EXPECT_THROW(tapesynth::synthesize_wav(progs, bad([](Options& o) { o.sample_rate = 0; })),
               std::invalid_argument);
  EXPECT_THROW(tapesynth::synthesize_wav(progs, bad([](Options& o) { o.bits = 24; })),
               std::invalid_argument);
  EXPECT_THROW(tapesynth::synthesize_wav(progs, bad([](Options& o) { o.channels = 3; })),
               std::invalid_argument);
  EXPECT_THROW(tapesynth::synthesize_wav(progs, bad([](Options& o) { o.pause_ms = -1; })),
               std::invalid_argument);
}

// ---- Low speed -----------------------------------------------------------

using tapesynth::LowOptions;
using tapesynth::LowProgram;

LowProgram low_program(std::vector<uint8_t> data, unsigned leader) {
  LowProgram p;
  p.data = std::move(data);
  p.leader_bytes = leader;
  p.silence_after_ms = 10;
  return p;
}

// Pulses as the machine writes them: a clock pulse every cell, a data pulse half a cell after it
// for a 1; the leader's zero bytes, A5, the data, most significant bit first.
TEST(TapesynthLowSpeed, PulsesFollowTheMachinesFraming) {
  for (unsigned baud : {500u, 250u}) {
    LowOptions o;
    o.baud = baud;
    o.silence_before_ms = 5;
    const double cell = baud == 500 ? 0.002 : 0.004;
    // The leader's 16 cells come first, then 12 pulses of A5 at indexes 16 to 27, and 81's from 28
    // on.
    const std::vector<double> t = tapesynth::low_pulse_times({low_program({0x81}, 2)}, o);
    // 16 zero bits, A5 (4 ones), 81 (2 ones): 32 clock pulses and 6 data pulses.
    ASSERT_EQ(t.size(), 38u) << baud;
    for (size_t i = 0; i < 16; ++i) EXPECT_NEAR(t[i], 0.005 + cell * double(i), 1e-12);
    const double a5 = 0.005 + 16 * cell;
    const std::vector<double> sync{a5,
                                   a5 + cell / 2,
                                   a5 + cell,
                                   a5 + 2 * cell,
                                   a5 + 2.5 * cell,
                                   a5 + 3 * cell,
                                   a5 + 4 * cell,
                                   a5 + 5 * cell,
                                   a5 + 5.5 * cell,
                                   a5 + 6 * cell,
                                   a5 + 7 * cell,
                                   a5 + 7.5 * cell};
    for (size_t i = 0; i < sync.size(); ++i) EXPECT_NEAR(t[16 + i], sync[i], 1e-12) << i;
    EXPECT_NEAR(t[28], a5 + 8 * cell, 1e-12);  // 81's first bit
    EXPECT_NEAR(t[29], a5 + 8.5 * cell, 1e-12);
    EXPECT_NEAR(t[36], a5 + 15 * cell, 1e-12);  // and its last
    EXPECT_NEAR(t[37], a5 + 15.5 * cell, 1e-12);
  }
}

// A pulse is short and two-sided: a swing to one side, then to the other, then rest (near zero)
// long before the next; inverted programs and recordings swing the other way first.
TEST(TapesynthLowSpeed, APulseIsAShortTwoSidedBurst) {
  for (bool inverted : {false, true}) {
    LowOptions o;
    o.sample_rate = 96000;
    o.silence_before_ms = 1;
    o.inverted = inverted;
    LowProgram lone = low_program({}, 1);
    // Without sync or data just the leader's eight zero bits remain, so clock pulses stand alone
    // with no data pulses between them.
    lone.sync = false;
    const std::vector<int16_t> lv = tapesynth::low_synthesize_levels({lone}, o);
    // The first pulse: frames from 1 ms to 3 ms.
    size_t first_peak = 0, second_peak = 0;
    int high = 0, low = 0;
    for (size_t k = 96; k < 96 + 192; ++k) {
      if (lv[k] > high) high = lv[k], first_peak = k;
      if (lv[k] < low) low = lv[k], second_peak = k;
    }
    // An inverted pulse dips first, so the lowest frame is the earlier peak.
    if (inverted) std::swap(first_peak, second_peak);
    EXPECT_LT(first_peak, second_peak);
    EXPECT_LT(second_peak - first_peak, size_t(0.0003 * 96000));   // within 0.3 ms
    // The larger swing must come within 3 percent of half of full scale, 16384 levels.
    EXPECT_NEAR(std::max(high, -low), 0.5 * 32768, 0.03 * 16384);  // the largest swing
    // Rest 0.6 ms after it began: within a tenth of its height.
    int rest = 0;
    for (size_t k = 96 + 58; k < 96 + 180; ++k) rest = std::max(rest, std::abs(int(lv[k])));
    EXPECT_LT(rest, 0.1 * 16384);
  }
}

TEST(TapesynthLowSpeed, SpeedDividesEveryTimeAndDropoutsLosePulses) {
  const std::vector<LowProgram> progs{low_program({0x00, 0xFF}, 20)};
  LowOptions o;
  o.silence_before_ms = 0;
  LowOptions fast = o;
  fast.speed = 1.05;
  // At 1.05 times the speed the recording must be 1.05 times shorter, give or take rounding to
  // whole frames.
  EXPECT_NEAR(double(tapesynth::low_frame_count(progs, o)) / 1.05,
              double(tapesynth::low_frame_count(progs, fast)), 1.5);
  // A pulse's first peak moves with the speed too.
  const std::vector<int16_t> a = tapesynth::low_synthesize_levels(progs, o);
  const std::vector<int16_t> b = tapesynth::low_synthesize_levels(progs, fast);
  const size_t at = size_t(0.1 * 44100);  // the clock pulse of cell 50
  // Looks at 20 frames, about 0.45 ms, which is less than the distance between two pulses, so no
  // neighbour can be picked up.
  auto peak_near = [](const std::vector<int16_t>& lv, size_t from) {
    size_t best = from;
    for (size_t k = from; k < from + 20; ++k)
      if (lv[k] > lv[best]) best = k;
    return best;
  };
  // Frame 4410 moves to about 4200; the search starts two frames early in both recordings.
  EXPECT_NEAR(double(peak_near(b, size_t(at / 1.05) - 2)), double(peak_near(a, at - 2)) / 1.05,
              1.5);
  // A dropout: silence where the pulses were, the rest as before.
  LowOptions lost = o;
  // Start and length are in milliseconds. The loss runs from 99.9 to 103.9, so the pulses at 100
  // and 102 fall in it and the one at 104 stays.
  lost.dropouts.push_back({99.9, 4.0});  // cells 50 and 51
  const std::vector<int16_t> c = tapesynth::low_synthesize_levels(progs, lost);
  ASSERT_EQ(c.size(), a.size());
  int inside = 0;
  for (size_t k = at; k < at + size_t(0.004 * 44100); ++k)
    inside = std::max(inside, std::abs(int(c[k])));
  // Not exactly zero, because the tail of the pulse before the dropout still fades out here.
  EXPECT_LT(inside, 400);
  // (A pulse's filtered tail lasts up to 4 ms.)
  for (size_t k = at + size_t(0.008 * 44100); k < a.size(); ++k) ASSERT_EQ(c[k], a[k]) << k;
  // Hum is added everywhere, silence too.
  LowOptions hum = o;
  hum.hum = 0.1;
  hum.hum_hz = 60;
  const std::vector<int16_t> h = tapesynth::low_synthesize_levels(progs, hum);
  const double t = (double(10) + 0.5) / 44100;
  // The hum is taken at the middle of the frame, hence the half added to 10. The pulse itself
  // cancels in the subtraction and about 294 levels remain.
  EXPECT_NEAR(h[10] - a[10], 0.1 * 32768 * std::sin(2 * 3.14159265358979 * 60 * t), 1.0);
}

TEST(TapesynthLowSpeed, ExpectedBytesAndTheImage) {
  LowProgram p = low_program({0xD3, 0xFF, 0x81}, 3);
  // 19 bits: two whole bytes and the first three bits of 0x81, 100, filled up with zeros to 0x80.
  p.data_bits = 8 + 8 + 3;
  EXPECT_EQ(tapesynth::low_expected_bytes(p), (std::vector<uint8_t>{0xD3, 0xFF, 0x80}));
  LowProgram lone = low_program({1, 2}, 5);
  lone.sync = false;
  // Here the image keeps the leader length of each program, 3 and 1 zero bytes. The program
  // without sync adds nothing.
  EXPECT_EQ(tapesynth::low_expected_cas({p, lone, low_program({0x55}, 1)}),
            (std::vector<uint8_t>{0, 0, 0, 0xA5, 0xD3, 0xFF, 0x80, 0, 0xA5, 0x55}));
  // The data cut short: so are the pulses.
  const std::vector<double> t = tapesynth::low_pulse_times({p}, LowOptions());
  // One clock pulse per bit and one more per 1: 24 for the leader, 12 for A5, 13 for D3, 16 for FF
  // and 4 for the last three bits, 69 together.
  EXPECT_EQ(t.size(), size_t(24 + (8 + 4) + (8 + 5) + 16 + (3 + 1)));
}

TEST(TapesynthLowSpeed, RejectsUnusableOptions) {
  const std::vector<LowProgram> progs{low_program({1}, 1)};
  auto bad = [&](auto change) {
    LowOptions o;
    change(o);
    return o;
  };
  EXPECT_THROW(tapesynth::low_synthesize_wav(progs, bad([](LowOptions& o) { o.baud = 300; })),
               std::invalid_argument);
  EXPECT_THROW(tapesynth::low_synthesize_wav(progs, bad([](LowOptions& o) { o.speed = 0; })),
               std::invalid_argument);
  EXPECT_THROW(tapesynth::low_synthesize_wav(progs, bad([](LowOptions& o) { o.bits = 12; })),
               std::invalid_argument);
  EXPECT_THROW(tapesynth::low_synthesize_wav(progs, bad([](LowOptions& o) { o.lobe_us = 0; })),
               std::invalid_argument);
  EXPECT_THROW(tapesynth::low_synthesize_wav(progs, bad([](LowOptions& o) {
                                               // A dropout may not start before the recording does.
                                               o.dropouts = {{-1, 2}};
                                             })),
               std::invalid_argument);
  // A WAV file of the recording: the header's format as asked for.
  LowOptions o;
  o.sample_rate = 22050;
  o.bits = 8;
  o.channels = 2;
  const std::vector<uint8_t> wav = tapesynth::low_synthesize_wav(progs, o);
  EXPECT_EQ(le32(wav, 24), 22050u);
  EXPECT_EQ(le16(wav, 22), 2u);
  EXPECT_EQ(le16(wav, 34), 8u);
  // Two channels of one byte make 2 bytes per frame.
  EXPECT_EQ(le32(wav, 40), 2 * tapesynth::low_frame_count(progs, o));
}

}  // namespace
