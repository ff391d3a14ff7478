/*
 * Wears out a clean recording by simulation and converts between levels and WAV samples.
 * apply_damage checks the settings, then changes the tape's speed, dulls it and varies its level;
 * only then may it split into two tracks, each of which gets hum, noise, clicks and the final
 * lowering. A single seeded generator runs through all the steps, so their order and the number of
 * draws in each decide the result. Levels are doubles with full scale at 1.0; encode_frames turns
 * them into sample bytes and read_wav turns a file back into levels.
 */
#include "degrade.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace degrade {
namespace {

constexpr double kPi = 3.14159265358979323846;

// splitmix64, as tapesynth's noise: the same numbers on every platform.
struct Random {
  uint64_t state;
  uint64_t next_bits() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2 to the 53rd, so the
  // result never reaches 1.
  double unit() { return double(next_bits() >> 11) * (1.0 / 9007199254740992.0); }  // [0, 1)
  double between(double low, double high) { return low + (high - low) * unit(); }
};

// A NaN or an infinity fails too, which a bare comparison with low would not ensure for infinity.
bool finite_at_least(double v, double low) {
  return std::isfinite(v) && v >= low;
}

void check(const Damage& d, uint32_t rate) {
  if (rate == 0) throw std::invalid_argument("degrade: sample rate must be positive");
  // With wow and flutter each below 0.5 their sum stays below 1, so the slowest speed in run_tape
  // is above zero and the tape always moves forward.
  const bool ok =
      std::isfinite(d.speed) && d.speed > 0 && finite_at_least(d.wow, 0) && d.wow < 0.5 &&
      finite_at_least(d.flutter, 0) && d.flutter < 0.5 && finite_at_least(d.wow_hz, 0) &&
      finite_at_least(d.flutter_hz, 0) && finite_at_least(d.hf_hz, 0) && d.hf_poles <= 8 &&
      finite_at_least(d.swing_db, 0) && finite_at_least(d.swing_hz, 0) &&
      finite_at_least(d.dropout_every_s, 0) && finite_at_least(d.dropout_ms, 0) &&
      finite_at_least(d.dropout_depth, 0) && finite_at_least(d.late_ms, 0) && std::isfinite(d.dc) &&
      finite_at_least(d.hum, 0) && finite_at_least(d.hum_hz, 0) &&
      finite_at_least(d.hum_third, 0) && finite_at_least(d.noise, 0) &&
      finite_at_least(d.quiet_steps, 0) && std::isfinite(d.tone_peak) && d.tone_peak > 0;
  if (!ok) throw std::invalid_argument("degrade: unusable damage settings");
}

// Catmull-Rom interpolation of x at fractional frame `pos`; silence outside.
double cubic_at(const std::vector<double>& x, double pos) {
  // floor, not a plain cast, because pos can be negative for a late track: -0.5 must give frame -1
  // and fraction 0.5. At a fraction of 0 the formula returns the frame itself.
  const double base = std::floor(pos);
  const long long i = static_cast<long long>(base);
  const double f = pos - base;
  const long long n = static_cast<long long>(x.size());
  auto at = [&](long long k) { return k >= 0 && k < n ? x[size_t(k)] : 0.0; };
  const double p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
  return p1 +
         0.5 * f * (p2 - p0 + f * (2 * p0 - 5 * p1 + 4 * p2 - p3 + f * (3 * (p1 - p2) + p3 - p0)));
}

std::vector<double> run_tape(const std::vector<double>& clean, uint32_t rate, const Damage& d,
                             Random& random) {
  // An undisturbed tape is returned as it is, without interpolation and without drawing any
  // numbers.
  if (d.speed == 1 && d.wow == 0 && d.flutter == 0) return clean;
  const double wow_phase = random.between(0, 2 * kPi);
  const double flutter_phase = random.between(0, 2 * kPi);
  // Long enough for the slowest tape to play the whole recording.
  const double slowest = d.speed * (1 - d.wow - d.flutter);
  // The length never falls below that of the clean recording. 100 frames at speed 0.96 need 104.2,
  // so 105 are made; at 1.04 there are still 100, and the end is silence.
  std::vector<double> out(size_t(std::ceil(double(clean.size()) / std::min(slowest, 1.0))));
  double pos = 0;
  for (size_t k = 0; k < out.size(); ++k) {
    const double t = double(k) / rate;
    out[k] = cubic_at(clean, pos);
    // The position adds up the momentary speeds, so a slow stretch delays everything after it, as
    // on a real tape.
    pos += d.speed * (1 + d.wow * std::sin(2 * kPi * d.wow_hz * t + wow_phase) +
                      d.flutter * std::sin(2 * kPi * d.flutter_hz * t + flutter_phase));
  }
  return out;
}

void lose_highs(std::vector<double>* x, uint32_t rate, const Damage& d) {
  if (d.hf_hz <= 0) return;
  // The step of a one-pole low-pass filter: 2000 Hz at 44100 frames a second gives about 0.25, so
  // each output moves a quarter of the way towards its input.
  const double a = 1 - std::exp(-2 * kPi * d.hf_hz / rate);
  for (unsigned pole = 0; pole < d.hf_poles; ++pole) {
    // Each pole starts from silence and filters the output of the one before, so two poles cut the
    // highs more steeply.
    double y = 0;
    for (double& v : *x) {
      y += a * (v - y);
      v = y;
    }
  }
}

void change_level(std::vector<double>* x, uint32_t rate, const Damage& d, Random& random) {
  // Both random values are drawn even when swing and dropouts are off, so turning these on or off
  // leaves the later draws unchanged.
  const double swing_phase = random.between(0, 2 * kPi);
  const double every = d.dropout_every_s * rate;
  // The first dropout comes 0.2 to 1 period into the tape: with one every 3 s at 44100, between
  // frames 26460 and 132300.
  const double first = random.between(0.2, 1.0) * every;
  const double length = d.dropout_ms * rate / 1000.0;
  const double ramp = rate / 1000.0;
  for (size_t k = 0; k < x->size(); ++k) {
    double gain = 1;
    if (d.swing_db > 0) {
      const double t = double(k) / rate;
      // Runs smoothly from 0 to 1 and back, so the level only drops from its original value: a
      // swing of 6 dB takes the gain from 1 down to about 0.5.
      const double down = 0.5 * (1 - std::cos(2 * kPi * d.swing_hz * t + swing_phase));
      gain = std::pow(10.0, -d.swing_db * down / 20);
    }
    if (every > 0 && double(k) >= first) {
      // Where frame k lies in its dropout's period: the dropout at its start, ramps at its edges.
      const double in = std::fmod(double(k) - first, every);
      double depth = 1;
      if (in < length + 2 * ramp) {
        // The distance to the nearer end of the dropout gives a ramp of 1 ms on both sides,
        // outside the full length. At 44100 the ramp is 44.1 frames; halfway up it, with a depth
        // of 0.2, the gain is 1 - 0.5 * 0.8 = 0.6.
        const double edge = std::min(in, length + 2 * ramp - in);
        const double part = edge >= ramp ? 1.0 : edge / ramp;
        depth = 1 - part * (1 - d.dropout_depth);
      }
      gain *= depth;
    }
    (*x)[k] *= gain;
  }
}

// A click: a spike of one to three frames.
struct Click {
  size_t at;
  double size;  // its peak, signed
  int width;
};

void add_wear(std::vector<double>* x, uint32_t rate, const Damage& d, Random& random,
              const std::vector<Click>& clicks) {
  // Drawn on each call, so in stereo the two tracks have their own hum phase and noise, while the
  // clicks come ready-made and are shared.
  const double hum_phase = random.between(0, 2 * kPi);
  for (size_t k = 0; k < x->size(); ++k) {
    const double t = double(k) / rate;
    double v = (*x)[k] + d.dc;
    if (d.hum > 0 || d.hum_third > 0) {
      const double w = 2 * kPi * d.hum_hz * t + hum_phase;
      v += d.hum * std::sin(w) + d.hum_third * std::sin(3 * w);
    }
    if (d.noise > 0) v += d.noise * random.between(-1, 1);
    (*x)[k] = v;
  }
  for (const Click& c : clicks) {
    // The part of a click that would fall beyond the last frame is dropped.
    auto add = [&](size_t k, double v) {
      if (k < x->size()) (*x)[k] += v;
    };
    // The peak is the only frame of a narrow click, the first of two, or the middle of three, with
    // half its size beside it.
    const double a = c.size;
    if (c.width == 1) add(c.at, a);
    if (c.width == 2) add(c.at, a), add(c.at + 1, a / 2);
    if (c.width == 3) add(c.at, a / 2), add(c.at + 1, a), add(c.at + 2, a / 2);
  }
}

void make_quiet(std::vector<double>* x, const Damage& d) {
  if (d.quiet_steps <= 0) return;
  // Brings the tone's peak to quiet_steps steps of a 16-bit sample, then rounds to whole steps so
  // that fine detail is really lost. With 8 steps and a peak of 0.5, a level of 0.5 becomes
  // 8/32768 and one of 0.01 becomes 0.
  const double scale = d.quiet_steps / (d.tone_peak * 32768.0);
  for (double& v : *x) v = std::round(v * scale * 32768.0) / 32768.0;
}

}  // namespace

std::vector<double> levels_of(const std::vector<int16_t>& levels) {
  std::vector<double> out(levels.size());
  for (size_t k = 0; k < levels.size(); ++k) out[k] = levels[k] / 32768.0;
  return out;
}

std::vector<std::vector<double>> apply_damage(const std::vector<double>& clean,
                                              uint32_t sample_rate, const Damage& d) {
  check(d, sample_rate);
  Random random{d.seed * 0x2545F4914F6CDD1Dull + 7};
  // A slowed tape is made long enough for the worst case, so the loop below trims the exact zeros
  // left at its end, but never to less than the clean length.
  std::vector<double> tape = run_tape(clean, sample_rate, d, random);
  while (tape.size() > clean.size() && tape.back() == 0) tape.pop_back();
  lose_highs(&tape, sample_rate, d);
  change_level(&tape, sample_rate, d, random);
  std::vector<std::vector<double>> channels{tape};
  if (d.stereo) {
    // 0.2 ms at 44100 is 8.82 frames, so frame 10 of the second track reads position 1.18 of the
    // first. Being made from the worn tape, it shares the same speed changes and dropouts.
    const double late = d.late_ms * sample_rate / 1000.0;
    std::vector<double> second(tape.size());
    for (size_t k = 0; k < second.size(); ++k) second[k] = cubic_at(tape, double(k) - late);
    channels.push_back(std::move(second));
  }
  // The clicks hit both tracks at once.
  std::vector<Click> clicks;
  for (unsigned c = 0; c < d.clicks && !tape.empty(); ++c) {
    Click click;
    // unit() stays below 1, so the click starts inside the tape; the loop condition leaves out an
    // empty one.
    click.at = size_t(random.unit() * double(tape.size()));
    const double sign = random.unit() < 0.5 ? -1 : 1;
    click.size = sign * random.between(0.5, 1.0);
    click.width = int(1 + random.next_bits() % 3);
    clicks.push_back(click);
  }
  for (std::vector<double>& channel : channels) {
    add_wear(&channel, sample_rate, d, random, clicks);
    make_quiet(&channel, d);
  }
  return channels;
}

std::vector<uint8_t> encode_frames(const std::vector<std::vector<double>>& channels,
                                   unsigned bits) {
  if ((bits != 8 && bits != 16) || channels.empty() || channels.size() > 2)
    throw std::invalid_argument("degrade: bad frame format");
  const size_t n = channels[0].size();
  for (const auto& c : channels) {
    // The loop below takes its length from the first channel and indexes the others with it.
    if (c.size() != n) throw std::invalid_argument("degrade: channels of unequal length");
  }
  std::vector<uint8_t> out;
  out.reserve(n * channels.size() * bits / 8);
  for (size_t k = 0; k < n; ++k) {
    for (const auto& c : channels) {
      if (bits == 16) {
        // Clamped before the conversion, since a level of 1.0 would give 32768, one more than a
        // 16-bit sample holds.
        const int v = int(std::clamp(std::round(c[k] * 32768.0), -32768.0, 32767.0));
        const uint16_t u = uint16_t(v);
        out.push_back(uint8_t(u & 0xFF));
        out.push_back(uint8_t(u >> 8));
      } else {
        const int v = int(std::clamp(std::round(c[k] * 128.0), -128.0, 127.0));
        // 8-bit WAV samples are unsigned with silence at 128, so a level of 0.5 is stored as 192.
        out.push_back(uint8_t(128 + v));
      }
    }
  }
  return out;
}

WavLevels read_wav(const std::vector<uint8_t>& file) {
  // u16 and u32 do not check the file's end, so the callers must first know that the bytes are
  // there; tag does its own check.
  auto u16 = [&](size_t at) { return unsigned(file[at]) | unsigned(file[at + 1]) << 8; };
  auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
  auto tag = [&](size_t at, const char* t) {
    return at + 4 <= file.size() && std::equal(t, t + 4, file.begin() + long(at));
  };
  if (!tag(0, "RIFF") || !tag(8, "WAVE"))
    throw std::invalid_argument("degrade: not a RIFF WAVE file");
  WavLevels w;
  unsigned channels = 0;
  bool have_format = false;
  size_t at = 12;
  while (at + 8 <= file.size()) {
    const uint32_t size = u32(at + 4);
    const size_t body = at + 8;
    if (tag(at, "fmt ") && size >= 16 && body + 16 <= file.size()) {
      if (u16(body) != 1) throw std::invalid_argument("degrade: not PCM samples");
      channels = u16(body + 2);
      w.sample_rate = u32(body + 4);
      w.bits = u16(body + 14);
      have_format = true;
    } else if (tag(at, "data")) {
      if (!have_format || (w.bits != 8 && w.bits != 16) || channels < 1 || channels > 2 ||
          w.sample_rate == 0)
        throw std::invalid_argument("degrade: 8- or 16-bit PCM, one or two channels only");
      // A data size larger than the file is cut to what is present: a claimed 1000 bytes with 600
      // left gives 600, or 150 frames of 4 bytes. A partial frame at the end is ignored.
      const size_t bytes = std::min<size_t>(size, file.size() - body);
      const size_t frame = channels * w.bits / 8;
      const size_t frames = bytes / frame;
      w.channels.assign(channels, std::vector<double>(frames));
      for (size_t k = 0; k < frames; ++k) {
        for (unsigned c = 0; c < channels; ++c) {
          const size_t p = body + k * frame + c * w.bits / 8;
          w.channels[c][k] =
              w.bits == 16 ? int16_t(uint16_t(u16(p))) / 32768.0 : (int(file[p]) - 128) / 128.0;
        }
      }
      return w;
    }
    // Chunks are padded to an even length that the size field leaves out, so a chunk of 5 bytes is
    // followed by the next one 6 bytes on.
    at = body + size + (size & 1);
  }
  throw std::invalid_argument("degrade: no data chunk");
}

}  // namespace degrade
