// The damage set: tapes of eight programs (BASIC and SYSTEM, as the machine
// saves them) synthesized by tapesynth and worn out by degrade, kind by kind
// and seed by seed.  The mild kinds are those a worn tape commonly shows;
// the harder ones are stronger, or several at once.  Levels are given in the
// names as parts of the tone's peak (half of full scale): "noise 25 %" is
// uniform noise of an eighth of full scale.
#ifndef DEGRADE_DAMAGE_SET_H
#define DEGRADE_DAMAGE_SET_H

#include <cstdint>
#include <string>
#include <vector>

#include "degrade.h"

namespace degrade {

constexpr unsigned kSetPrograms = 8;
constexpr unsigned kSetSeeds = 3;  // seeds 1 to 3
constexpr uint32_t kSetRate = 44100;
constexpr double kSetTonePeak = 0.5;

struct DamageKind {
  std::string name;
  bool harder = false;
  Damage damage;  // its seed is set by the case
};

// Every kind, the mild ones first.
std::vector<DamageKind> damage_kinds();

// One recording of the set.
struct DamageCase {
  std::string name;  // "noise 25 %, seed 2"
  uint32_t sample_rate = kSetRate;
  unsigned bits = 16;
  unsigned channels = 1;
  std::vector<uint8_t> frames;  // the WAV data chunk
  // The programs' bytes as the machine wrote them (the bytes after the sync byte), in order.
  std::vector<std::vector<uint8_t>> programs;
  std::vector<bool> basic;  // per program: BASIC, else SYSTEM
};

// The eight programs of a seed: BASIC at even places, SYSTEM at odd ones; `scale` (0 to 1]
// shortens them, for the tests.
std::vector<std::vector<uint8_t>> set_programs(unsigned seed, double scale = 1.0);

// The recording of `kind` with `seed`: the eight programs at 44,100 frames a second, 16-bit,
// each framed as the machine writes at 1500 baud, half a second apart, then the damage.
DamageCase make_case(const DamageKind& kind, unsigned seed, double scale = 1.0);

// The case as a WAV file.
std::vector<uint8_t> case_wav(const DamageCase& c);

}  // namespace degrade

#endif
