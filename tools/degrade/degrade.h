// degrade: wears out a clean cassette recording the way forty years of
// storage and a poor player do, for the tests and benchmarks of korvel's
// rescue.  Independent of the converter itself.
//
// A recording is one or two channels of levels, each a fraction of full
// scale (1.0 = 32768 in a 16-bit file).  apply_damage takes the clean signal
// through, in this order:
//   1. speed, wow and flutter: the tape runs at speed * (1 + wow sin(2 pi
//      wow_hz t) + flutter sin(2 pi flutter_hz t)), read back with cubic
//      interpolation;
//   2. the loss of high frequencies: hf_poles one-pole low-passes at hf_hz;
//   3. level: slow swings of swing_db from the loudest to the quietest (a
//      sine of swing_hz), dropouts (every dropout_every_s seconds, the level
//      falls to dropout_depth for dropout_ms, with edges of a millisecond);
//   4. a second channel (stereo), the same signal late by late_ms;
//   5. added to each channel: DC, hum (hum_hz and its third harmonic),
//      white noise (uniform, peak `noise`, each channel its own), clicks
//      (a spike of 1 to 3 frames, 0.5 to 1.0 of full scale, at random);
//   6. quiet: scaled so that the tone's peak is quiet_steps steps of a
//      16-bit file, then rounded to whole steps (the file's own rounding
//      comes after, at any width).
// Every random choice comes from one generator seeded with `seed`, so the
// output is identical on every platform.
//
// Functions throw std::invalid_argument on unusable settings.
#ifndef DEGRADE_H
#define DEGRADE_H

#include <cstdint>
#include <string>
#include <vector>

namespace degrade {

struct Damage {
  double speed = 1.0;  // 1.05: the tape runs 5 % fast
  double wow = 0;      // depth of the slow speed change, a fraction (0.01 = 1 %)
  double wow_hz = 0.5;
  double flutter = 0;  // depth of the fast speed change
  double flutter_hz = 12;
  double hf_hz = 0;       // 0: no loss of high frequencies
  unsigned hf_poles = 1;  // one-pole low-passes in a row
  double swing_db = 0;    // loudest to quietest, in dB
  double swing_hz = 0.3;
  double dropout_every_s = 0;  // 0: none
  double dropout_ms = 8;
  double dropout_depth = 0.1;  // the level inside a dropout, of the level outside
  bool stereo = false;
  double late_ms = 0;  // the second channel's delay
  double dc = 0;       // fraction of full scale
  double hum = 0;      // peak of the hum's fundamental, fraction of full scale
  double hum_hz = 50;
  double hum_third = 0;    // peak of its third harmonic (150 Hz for 50 Hz)
  double noise = 0;        // peak of uniform white noise, fraction of full scale
  unsigned clicks = 0;     // spikes spread over the recording
  double quiet_steps = 0;  // 0: the level as it is
  double tone_peak = 0.5;  // the clean tone's peak, for quiet_steps
  uint64_t seed = 1;
};

// A clean mono recording (fractions of full scale) worn out by `damage`:
// one vector per channel, each `clean.size()` frames long (a faster tape
// ends in silence), or longer when the tape runs slower.
std::vector<std::vector<double>> apply_damage(const std::vector<double>& clean,
                                              uint32_t sample_rate, const Damage& damage);

// tapesynth's 16-bit levels as fractions of full scale.
std::vector<double> levels_of(const std::vector<int16_t>& levels);

// The channels as the frames of a WAV data chunk: 16-bit signed or 8-bit
// unsigned samples, rounded to nearest and clipped.
std::vector<uint8_t> encode_frames(const std::vector<std::vector<double>>& channels, unsigned bits);

// The levels of a 16-bit or 8-bit PCM WAV file, one vector per channel (one
// or two), with its sample rate; for the command-line tool.  Chunks before
// "data" other than "fmt " are skipped.
struct WavLevels {
  uint32_t sample_rate = 0;
  unsigned bits = 16;
  std::vector<std::vector<double>> channels;
};
WavLevels read_wav(const std::vector<uint8_t>& file);

}  // namespace degrade

#endif
