/*
 * Builds repeatable worn recordings of generated programs, together with the bytes a reader should
 * get back from them. make_case draws the programs from a seed, has tapesynth turn them into clean
 * levels, passes those through apply_damage with the settings of one kind, and encodes the result
 * as 16-bit frames. damage_kinds supplies the settings, and case_wav wraps finished frames in a
 * WAV header. The programs and the damage use separate generators, so cases of one seed and scale
 * hold the same programs whatever their kind.
 */
#include "damage_set.h"

#include <stdexcept>

#include "tapesynth.h"

namespace degrade {
namespace {

// The state moves on with each draw and is passed by reference through all the builders, so one
// more or one less draw anywhere changes everything generated after it.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n must not be 0.
  unsigned below(unsigned n) { return unsigned(next() % n); }
};

std::string number(unsigned v) {
  return std::to_string(v);
}

// A line of BASIC text of some kind, the line number before it.
std::string basic_line(unsigned line, Random& r) {
  const char var = char('A' + r.below(26));
  const std::string n = number(line) + " ";
  switch (r.below(7)) {
    case 0:
      return n + "PRINT \"SCORE\";" + var + ";\"OF " + number(r.below(1000)) + "\"";
    case 1:
      // The POKE addresses run from 15360 to 16383 and the values from 0 to 255.
      return n + "FOR " + var + "=1 TO " + number(1 + r.below(99)) + ":POKE " +
             number(15360 + r.below(1024)) + "," + number(r.below(256)) + ":NEXT " + var;
    case 2:
      return n + "IF " + var + ">" + number(r.below(50)) + " THEN GOTO " +
             number(10 * (1 + r.below(20)));
    case 3:
      return n + var + "=" + var + "*" + number(2 + r.below(9)) + "+RND(" + number(1 + r.below(9)) +
             ")";
    case 4:
      return n + "REM THE PART OF " + std::string(1, var) + " " + number(r.below(100000));
    case 5:
      return n + "DATA " + number(r.below(256)) + "," + number(r.below(256)) + "," +
             number(r.below(256)) + "," + number(r.below(256));
    default:
      return n + "GOSUB " + number(1000 + 10 * r.below(50)) + ":CLS:PRINT@" +
             number(r.below(1024)) + ",CHR$(" + number(128 + r.below(64)) + ");";
  }
}

std::vector<uint8_t> basic_of(unsigned index, Random& r, double scale) {
  // From 12 to 29 lines at full scale. A drawn 17 at scale 0.25 gives 4.25, cut to 4, and the
  // floor of 2 holds at the smallest scales.
  const unsigned lines = std::max(2u, unsigned((12 + r.below(18)) * scale));
  std::vector<std::string> text;
  for (unsigned k = 0; k < lines; ++k) text.push_back(basic_line(10 * (k + 1), r));
  return tapesynth::basic_program(char('A' + index), text);
}

std::vector<uint8_t> system_of(unsigned index, Random& r, double scale) {
  const unsigned blocks = 2 + r.below(3);
  std::vector<tapesynth::SystemBlock> list;
  // Programs start 0x400 bytes apart: index 1 at 0x7400, index 7 at 0x8C00. The longest has three
  // blocks of 256 bytes and one of 239, 1007 in all, so it ends before the next start.
  uint16_t address = uint16_t(0x7000 + 0x400 * index);
  for (unsigned b = 0; b < blocks; ++b) {
    tapesynth::SystemBlock block;
    block.address = address;
    // At full scale each block but the last has 256 bytes and the last 40 to 239; scaling never
    // goes below 4.
    const unsigned count =
        std::max(4u, unsigned((b + 1 < blocks ? 256 : 40 + r.below(200)) * scale));
    for (unsigned k = 0; k < count; ++k) block.data.push_back(uint8_t(r.next()));
    // Each block begins where the one before it ended, which leaves no gap in memory.
    address = uint16_t(address + count);
    list.push_back(block);
  }
  const std::string name = std::string("PROG") + char('A' + index);
  // The last address lies 0 to 63 bytes past the program's start.
  return tapesynth::system_program(name, list, uint16_t(0x7000 + 0x400 * index + r.below(64)));
}

Damage noise(double part) {
  Damage d;
  // The part is relative to the tone's peak of 0.5, so 0.25 becomes an amplitude of 0.125.
  d.noise = part * kSetTonePeak;
  return d;
}

}  // namespace

std::vector<DamageKind> damage_kinds() {
  std::vector<DamageKind> kinds;
  // The damage is copied into the list, so d can be reused. It must be reset before each new kind,
  // or settings of the previous one would carry over.
  auto add = [&](const char* name, bool harder, Damage d) { kinds.push_back({name, harder, d}); };
  Damage d;
  // The mild kinds.
  add("noise 10 %", false, noise(0.10));
  add("noise 25 %", false, noise(0.25));
  add("noise 40 %", false, noise(0.40));
  d = Damage();
  d.dc = 0.6 * kSetTonePeak;
  add("DC +60 %", false, d);
  d = Damage();
  d.hf_hz = 2000;
  add("high frequencies lost (2 kHz)", false, d);
  d = Damage();
  d.clicks = 1;
  add("a click", false, d);
  d = Damage();
  d.wow = 0.01;
  add("wow 1 %", false, d);
  d = Damage();
  d.flutter = 0.005;
  add("flutter 0.5 %", false, d);
  d = Damage();
  d.hum = 0.8 * kSetTonePeak;
  add("50 Hz hum 80 %", false, d);
  d = Damage();
  d.quiet_steps = 8;
  // The noise is added before the level is lowered, so it shrinks along with the tone: 0.025
  // against a peak of 0.5 brought down to 8 steps is 0.4 of a step.
  d.noise = 0.05 * kSetTonePeak;
  add("very quiet (8 steps)", false, d);
  d = Damage();
  d.speed = 1.04;
  add("speed +4 %", false, d);
  d = Damage();
  d.speed = 0.96;
  add("speed -4 %", false, d);
  d = Damage();
  d.stereo = true;
  d.late_ms = 0.2;
  add("stereo, one track 0.2 ms late", false, d);
  d = Damage();
  d.swing_db = 6;
  add("level swings 6 dB", false, d);
  d = Damage();
  d.dropout_every_s = 3;
  d.dropout_ms = 4;
  // The depth is the part of the level that remains, so a smaller number is a deeper dropout; here
  // a fifth is left.
  d.dropout_depth = 0.2;
  add("dropouts 4 ms every 3 s", false, d);
  // The harder kinds.
  add("noise 60 %", true, noise(0.60));
  d = Damage();
  d.hum = 1.0 * kSetTonePeak;
  d.hum_third = 0.5 * kSetTonePeak;
  add("hum 100 % with 150 Hz 50 %", true, d);
  d = Damage();
  d.dropout_every_s = 1.5;
  d.dropout_ms = 8;
  d.dropout_depth = 0.1;
  add("dropouts 8 ms every 1.5 s", true, d);
  d = Damage();
  d.clicks = 30;
  add("30 clicks", true, d);
  d = Damage();
  d.hf_hz = 1200;
  d.hf_poles = 2;
  add("two-pole 1.2 kHz loss", true, d);
  d = Damage();
  d.swing_db = 18;
  add("level swings 18 dB", true, d);
  d = Damage();
  d.wow = 0.02;
  d.flutter = 0.01;
  add("wow 2 % and flutter 1 %", true, d);
  d = Damage();
  d.speed = 0.92;
  add("speed -8 %", true, d);
  d = Damage();
  d.stereo = true;
  d.late_ms = 0.2;
  d.noise = 0.4 * kSetTonePeak;
  add("stereo 0.2 ms late, noise 40 %", true, d);
  d = Damage();
  d.quiet_steps = 8;
  d.noise = 0.25 * kSetTonePeak;
  add("very quiet, noise 25 %", true, d);
  d = Damage();
  d.dc = -0.6 * kSetTonePeak;
  d.hum = 0.5 * kSetTonePeak;
  add("DC -60 % and hum 50 %", true, d);
  // All of them at once, each milder: at the levels above together no pass reads a program.
  d = Damage();
  d.noise = 0.1 * kSetTonePeak;
  d.hum = 0.3 * kSetTonePeak;
  d.hum_third = 0.15 * kSetTonePeak;
  d.dropout_every_s = 1.5;
  d.dropout_ms = 8;
  d.dropout_depth = 0.3;
  d.clicks = 30;
  d.hf_hz = 2000;
  d.swing_db = 6;
  add("all together, milder", true, d);
  // make_quiet divides by tone_peak, so each kind must carry the peak the tapes are really
  // synthesized with.
  for (DamageKind& k : kinds) k.damage.tone_peak = kSetTonePeak;
  return kinds;
}

std::vector<std::vector<uint8_t>> set_programs(unsigned seed, double scale) {
  // Written as a negated range so that a NaN, for which each comparison is false, is refused as
  // well.
  if (!(scale > 0 && scale <= 1)) throw std::invalid_argument("degrade: scale out of (0, 1]");
  // One generator serves all the programs in turn, so the contents of a later program depend on
  // the draws of the earlier ones.
  Random r{seed * 1000003ull + 17};
  std::vector<std::vector<uint8_t>> programs;
  for (unsigned k = 0; k < kSetPrograms; ++k)
    programs.push_back(k % 2 == 0 ? basic_of(k, r, scale) : system_of(k, r, scale));
  return programs;
}

DamageCase make_case(const DamageKind& kind, unsigned seed, double scale) {
  DamageCase c;
  c.name = kind.name + ", seed " + std::to_string(seed);
  c.programs = set_programs(seed, scale);
  std::vector<tapesynth::Program> programs;
  for (unsigned k = 0; k < c.programs.size(); ++k) {
    tapesynth::Program p;
    p.framed = true;
    p.silence_after_ms = 500;
    p.data = c.programs[k];
    // Must follow the same even and odd rule as set_programs, since nothing in the program bytes
    // is examined to tell the two types apart.
    c.basic.push_back(k % 2 == 0);
    programs.push_back(p);
  }
  tapesynth::Options o;
  o.sample_rate = kSetRate;
  o.bits = 16;
  o.amplitude = kSetTonePeak;
  o.silence_before_ms = 300;
  // Works on a copy, so the caller's kind keeps its own seed and can be used again for the next
  // case.
  Damage d = kind.damage;
  d.seed = seed;
  const std::vector<std::vector<double>> channels =
      apply_damage(levels_of(tapesynth::synthesize_levels(programs, o)), kSetRate, d);
  // Taken from the result because stereo damage turns the single synthesized channel into two.
  c.channels = unsigned(channels.size());
  c.frames = encode_frames(channels, c.bits);
  return c;
}

std::vector<uint8_t> case_wav(const DamageCase& c) {
  return tapesynth::wav_file(c.frames, c.sample_rate, c.bits, c.channels);
}

}  // namespace degrade
