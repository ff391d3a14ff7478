// degrade command-line tool: wears out a WAV recording, or writes the whole
// damage set of korvel's rescue as recordings with the images they hold.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "damage_set.h"
#include "degrade.h"
#include "tapesynth.h"
#include "tool_main.h"

namespace {

using tool::IoError;
using tool::parse_double;
using tool::parse_unsigned;
using tool::read_file;
using tool::UsageError;
using tool::write_file;

// Turns the command line into either one worn-out copy of a WAV file or a folder of test
// recordings. run reads every option into a Damage and a few local settings first and chooses
// between the two forms only after the loop, so options and file names may come in any order. The
// first form passes one channel through read_wav, apply_damage, encode_frames and wav_file. The
// second hands over to write_set, which writes a .wav and a .cas from each generated case. Wrong
// arguments throw UsageError before either form writes a file.
const char kUsage[] =
    "usage: degrade [options] IN.wav OUT.wav\n"
    "       degrade --set DIR [--mild | --harder] [--seeds N]\n"
    "\n"
    "The first form wears out IN.wav (8- or 16-bit PCM; of a stereo file the\n"
    "first channel) and writes OUT.wav.  Levels are fractions of full scale.\n"
    "\n"
    "  --speed F          tape speed (default 1; 1.04: 4 % fast)\n"
    "  --wow F, --wow-hz HZ          slow speed change, depth and rate\n"
    "                                (default 0, 0.5 Hz)\n"
    "  --flutter F, --flutter-hz HZ  fast speed change (default 0, 12 Hz)\n"
    "  --hf-hz HZ         high frequencies lost above HZ (default none)\n"
    "  --hf-poles N       one-pole low-passes for that loss (default 1)\n"
    "  --swing-db DB, --swing-hz HZ  level swings, loudest to quietest\n"
    "                                (default 0, 0.3 Hz)\n"
    "  --dropout-every S  a dropout every S seconds (default none)\n"
    "  --dropout-ms MS    its length (default 8)\n"
    "  --dropout-depth F  the level inside it (default 0.1)\n"
    "  --stereo           two channels, the second --late-ms MS late\n"
    "  --dc F             DC offset\n"
    "  --hum F, --hum-hz HZ, --hum-third F\n"
    "                     hum, its frequency (default 50) and its third\n"
    "                     harmonic\n"
    "  --noise F          uniform white noise, its peak\n"
    "  --clicks N         spikes of 1 to 3 frames\n"
    "  --quiet-steps N    the tone's peak made N steps of a 16-bit file\n"
    "  --tone-peak F      the clean tone's peak, for --quiet-steps (0.5)\n"
    "  --seed N           seed of every random choice (default 1)\n"
    "  --bits 8|16        OUT.wav's samples (default 16)\n"
    "\n"
    "The second form writes every recording of the damage set into DIR (the\n"
    "mild kinds, the harder ones, or both), seeds 1 to N (default 3): for\n"
    "each NN-KIND-sS.wav and NN-KIND-sS.cas, the image of every bit the\n"
    "programs hold.\n"
    "\n"
    "Exit status: 0 on success, 1 if a file cannot be read or written, 2 on\n"
    "bad usage.\n";

// A kind's name as a part of a file name: letters and digits, the rest as '-'.
std::string slug(const std::string& name) {
  // A run of other characters becomes a single '-', and none is left at either end: "wow (1 %)"
  // gives "wow-1". A name without a letter or digit gives an empty string.
  std::string out;
  for (char c : name) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (keep)
      out += c;
    else if (!out.empty() && out.back() != '-')
      out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

void write_set(const std::string& dir, bool mild, bool harder, unsigned seeds) {
  const std::vector<degrade::DamageKind> kinds = degrade::damage_kinds();
  for (size_t k = 0; k < kinds.size(); ++k) {
    // A harder kind is skipped when harder is off, a mild one when mild is off; with both on,
    // nothing is skipped.
    if (kinds[k].harder ? !harder : !mild) continue;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
      // Both files below come from this one case, so the image matches the recording beside it.
      const degrade::DamageCase c = degrade::make_case(kinds[k], seed);
      char number[8];
      // The number is the kind's place in the full list, counted before the filter's effect, so a
      // kind keeps its number under --mild or --harder. It also keeps file names apart if two
      // names give the same slug.
      std::snprintf(number, sizeof number, "%02u", unsigned(k + 1));
      const std::string base =
          dir + "/" + number + "-" + slug(kinds[k].name) + "-s" + std::to_string(seed);
      write_file(base + ".wav", degrade::case_wav(c));
      std::vector<tapesynth::Program> programs;
      for (const std::vector<uint8_t>& bytes : c.programs) {
        tapesynth::Program p;
        // Makes expected_cas count the 0 start bit before every data byte; the other settings stay
        // at the defaults of Program.
        p.framed = true;
        p.data = bytes;
        programs.push_back(p);
      }
      write_file(base + ".cas", tapesynth::expected_cas(programs));
    }
  }
}

int run(int argc, char** argv) {
  degrade::Damage d;
  unsigned bits = 16;
  std::vector<std::string> paths;
  std::string set_dir;
  bool mild = true, harder = true;
  unsigned seeds = degrade::kSetSeeds;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" and an empty argument count as file names too, not as options.
    if (arg.size() < 2 || arg[0] != '-') {
      paths.push_back(arg);
      continue;
    }
    std::string value;
    bool has_value = false;
    const size_t eq = arg.find('=');
    // Splits --option=VALUE at the first '=', so the value may hold more of them. has_value tells
    // an empty value, as in "--set=", from one not given.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    auto val = [&]() -> std::string {
      if (has_value) return value;
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      // Moves the loop's own index, so the value is not looked at again as an argument: in "--dc
      // -0.1" the "-0.1" would otherwise be taken for an unknown option.
      return argv[++i];
    };
    auto flag = [&]() {
      // Without this, "--stereo=0" would turn stereo on.
      if (has_value) throw UsageError(arg + " takes no value");
    };
    auto number = [&]() { return parse_double(arg, val()); };
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--speed") {
      d.speed = number();
    } else if (arg == "--wow") {
      d.wow = number();
    } else if (arg == "--wow-hz") {
      d.wow_hz = number();
    } else if (arg == "--flutter") {
      d.flutter = number();
    } else if (arg == "--flutter-hz") {
      d.flutter_hz = number();
    } else if (arg == "--hf-hz") {
      d.hf_hz = number();
    } else if (arg == "--hf-poles") {
      d.hf_poles = unsigned(parse_unsigned(arg, val(), 8));
    } else if (arg == "--swing-db") {
      d.swing_db = number();
    } else if (arg == "--swing-hz") {
      d.swing_hz = number();
    } else if (arg == "--dropout-every") {
      d.dropout_every_s = number();
    } else if (arg == "--dropout-ms") {
      d.dropout_ms = number();
    } else if (arg == "--dropout-depth") {
      d.dropout_depth = number();
    } else if (arg == "--stereo") {
      flag();
      d.stereo = true;
    } else if (arg == "--late-ms") {
      d.late_ms = number();
    } else if (arg == "--dc") {
      d.dc = number();
    } else if (arg == "--hum") {
      d.hum = number();
    } else if (arg == "--hum-hz") {
      d.hum_hz = number();
    } else if (arg == "--hum-third") {
      d.hum_third = number();
    } else if (arg == "--noise") {
      d.noise = number();
    } else if (arg == "--clicks") {
      d.clicks = unsigned(parse_unsigned(arg, val(), 1u << 24));
    } else if (arg == "--quiet-steps") {
      d.quiet_steps = number();
    } else if (arg == "--tone-peak") {
      d.tone_peak = number();
    } else if (arg == "--seed") {
      d.seed = parse_unsigned(arg, val(), ~0ull);
    } else if (arg == "--bits") {
      bits = unsigned(parse_unsigned(arg, val(), 16));
      // The limit of 16 given to parse_unsigned still lets through widths such as 12.
      if (bits != 8 && bits != 16) throw UsageError("--bits must be 8 or 16");
    } else if (arg == "--set") {
      set_dir = val();
      if (set_dir.empty()) throw UsageError("--set needs a folder");
    } else if (arg == "--mild") {
      flag();
      // Each of the two flags switches the other group off, since both start on. Giving both
      // leaves neither, which is how the check after the loop recognises the conflict.
      harder = false;
    } else if (arg == "--harder") {
      flag();
      mild = false;
    } else if (arg == "--seeds") {
      seeds = unsigned(parse_unsigned(arg, val(), 1000));
    } else {
      throw UsageError("unknown option " + arg);
    }
  }
  if (!set_dir.empty()) {
    if (!paths.empty()) throw UsageError("--set takes no other file names");
    if (!mild && !harder) throw UsageError("--mild and --harder exclude each other");
    write_set(set_dir, mild, harder, seeds);
    return 0;
  }
  if (paths.size() != 2) throw UsageError("give IN.wav and OUT.wav");
  // The whole input is in memory before anything is written. Its sample rate is used for the
  // damage and again for OUT.wav, so times and pitch stay right.
  const degrade::WavLevels in = degrade::read_wav(read_file(paths[0]));
  const std::vector<std::vector<double>> out =
      degrade::apply_damage(in.channels[0], in.sample_rate, d);
  // encode_frames and the WAV header must get the same width, and the channel count comes from the
  // result: 2 with --stereo, else 1, whatever IN.wav had.
  write_file(paths[1], tapesynth::wav_file(degrade::encode_frames(out, bits), in.sample_rate, bits,
                                           unsigned(out.size())));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // run itself returns 0 or throws, so the exit statuses 1 and 2 of the usage text are left to
  // run_main.
  return tool::run_main("degrade", run, argc, argv);
}
