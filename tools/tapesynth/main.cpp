// tapesynth command-line tool: writes a WAV recording of TRS-80 cassette
// programs at 1500, 500 or 250 baud (and optionally the CAS image of every bit
// recorded).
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

#include "tapesynth.h"
#include "tool_main.h"

namespace {

using tool::IoError;
using tool::parse_double;
using tool::parse_unsigned;
using tool::read_file;
using tool::UsageError;
using tool::write_file;

// Builds a cassette recording, and on request its CAS image, from programs given as raw files, hex
// digits or BASIC text. run goes through the arguments once, collecting recording settings and a
// copy of the current program settings for each PROGRAM, and only then checks combinations and
// loads the data, because a later option can change what earlier ones mean. At 1500 baud the
// collected settings go straight to synthesize_wav. At 500 and 250 baud they are first copied into
// LowOptions and LowProgram, with other defaults for sample width and leader, and go to
// low_synthesize_wav.
const char kUsage[] =
    "usage: tapesynth [options] OUT.wav PROGRAM...\n"
    "\n"
    "Writes OUT.wav, a recording of a TRS-80 cassette holding one program per\n"
    "PROGRAM argument, at high speed (1500 baud, the Model III's) or at low\n"
    "speed (500 baud: Level II, the Model III at L; 250 baud: Level I).\n"
    "PROGRAM is a file whose bytes become the program's data (the bytes after\n"
    "the sync byte), or with --hex the data itself written in hex digits (\"\"\n"
    "for no data).\n"
    "\n"
    "At low speed every bit is a cell of 2 ms (4 ms at 250 baud) that begins\n"
    "with a clock pulse; a 1 has a second pulse half a cell later.  A pulse is\n"
    "two-sided, as the machine writes it, and filtered as a recorder gives it\n"
    "back.  A program is its leader of zero bytes, the sync byte A5 and its\n"
    "bytes, with no start bits.\n"
    "\n"
    "Recording options:\n"
    "  --baud 1500|500|250\n"
    "                     the speed (default 1500)\n"
    "  --rate HZ          sample rate (default 44100)\n"
    "  --bits 8|16        8-bit unsigned or 16-bit signed samples (default 8;\n"
    "                     16 at low speed)\n"
    "  --channels 1|2     mono or stereo (default 1)\n"
    "  --second MODE      second stereo channel: same, silent or inverted\n"
    "                     (default same)\n"
    "  --square           square wave instead of sine (1500 baud)\n"
    "  --amplitude F      tone peak, or a pulse's largest swing, fraction of full\n"
    "                     scale (default 0.5)\n"
    "  --dc F             DC offset, fraction of full scale (default 0)\n"
    "  --noise F          uniform white noise peak, fraction of full scale\n"
    "                     (default 0)\n"
    "  --seed N           noise seed (default 1)\n"
    "  --invert           invert the whole recording (every pulse's polarity)\n"
    "  --pause-ms MS      pause after the sync byte (default 1.0; 1500 baud)\n"
    "  --silence-ms MS    silence before the first program (default 100)\n"
    "  --hex              PROGRAM arguments are hex data, not file names\n"
    "  --bas              PROGRAM arguments are files of BASIC text (a program\n"
    "                     line on each line, \"10 PRINT ...\"), recorded as CSAVE\n"
    "                     writes them (at low speed from 42E9, where the Model I\n"
    "                     keeps them)\n"
    "  --cas OUT.cas      also write the CAS image of every bit recorded, the\n"
    "                     last byte of each program completed with 0 bits (at\n"
    "                     low speed: each program's zero bytes, A5, its bytes)\n"
    "  -h, --help         show this text\n"
    "\n"
    "Low-speed options (500 and 250 baud):\n"
    "  --speed F          the recorder's speed against the machine's: 1.05\n"
    "                     plays the tape 5 % fast (default 1)\n"
    "  --hum F            mains hum peak, fraction of full scale (default 0)\n"
    "  --hum-hz HZ        its frequency (default 50)\n"
    "  --lobe-us US       each side of the written pulse (default 80)\n"
    "  --lowpass-hz HZ    the recorder's response: two one-pole low-pass\n"
    "                     filters (default 4000)\n"
    "  --highpass-hz HZ   its AC coupling, a one-pole high-pass; 0 for none\n"
    "                     (default 200)\n"
    "  --dropout MS:LEN   lose the pulses from MS milliseconds into the\n"
    "                     recording for LEN milliseconds (may be repeated)\n"
    "\n"
    "Program options (apply to the PROGRAM arguments after them):\n"
    "  --leader N         leader length in bytes 0x55 (default 256), at low\n"
    "                     speed zero bytes (default 255, as the Model I\n"
    "                     writes; the Model III writes 83 at 500 baud)\n"
    "  --no-sync, --sync  leader only (no sync byte, data ignored) / normal\n"
    "  --data-bits N|all  cut the program after N data bits (default all)\n"
    "  --gap-ms MS        silence after the program (default 200)\n"
    "  --invert-program, --no-invert-program\n"
    "                     record the program inverted / not inverted\n"
    "  --framed, --no-framed\n"
    "                     a 0 start bit before every data byte, as the\n"
    "                     machine writes at 1500 baud / none (1500 baud)\n"
    "  --name C           name character of the --bas programs (default: the\n"
    "                     first letter of the file name, in capitals)\n"
    "\n"
    "Values may also be given as --option=VALUE.  Exit status: 0 on success,\n"
    "1 if a file cannot be read or written, 2 on bad usage.\n";

// Also reads --highpass-hz, which is no time but follows the same rule: zero is allowed, a
// negative value is not.
double parse_ms(const std::string& opt, const std::string& s) {
  const double v = parse_double(opt, s);
  if (v < 0) throw UsageError(opt + " must not be negative");
  return v;
}

// Takes two digits per byte, high half first: "d3" gives 13 * 16 + 3 = 211, or 0xD3. An empty
// string gives no bytes, which is how a program without data is written; spaces and other
// separators are rejected.
std::vector<uint8_t> parse_hex(const std::string& s) {
  auto digit = [&](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw UsageError("invalid hex data: '" + s + "'");
  };
  // Checked first so that the loop below finds a second digit for each first one.
  if (s.size() % 2) throw UsageError("hex data needs an even number of digits: '" + s + "'");
  std::vector<uint8_t> out;
  for (size_t i = 0; i < s.size(); i += 2)
    out.push_back(uint8_t(digit(s[i]) * 16 + digit(s[i + 1])));
  return out;
}

// The lines of a BASIC text, without line ends (LF, CR LF or the TRS-80's CR) and blank lines.
std::vector<std::string> basic_lines(const std::vector<uint8_t>& text) {
  std::vector<std::string> lines;
  std::string line;
  // Goes one step past the end, where a made-up line end stores a last line that has none of its
  // own. For "10 CLS", CR, LF, "20 END" the CR stores the first line, the LF finds nothing to
  // store, and the extra step stores the second.
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? char(text[i]) : '\n';
    // Zero bytes are dropped without ending the line, so text on both sides of one is joined.
    if (c == '\0') continue;
    if (c == '\n' || c == '\r') {
      // Dropping empty lines is what makes CR LF count as one line end. A line of spaces only is
      // not empty and is kept.
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

// The first letter of the file name part, in capitals; 'A' when it has none.
char name_of(const std::string& path) {
  // Both kinds of slash end the folder part. The search below runs through the extension as well:
  // "tapes/2nd.bas" gives 'N', but "123.bas" gives 'B'.
  const size_t slash = path.find_last_of("/\\");
  for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < path.size(); ++i) {
    const char c = path[i];
    if (c >= 'a' && c <= 'z') return char(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return c;
  }
  return 'A';
}

// "MS:LEN" of --dropout.
tapesynth::Dropout parse_dropout(const std::string& opt, const std::string& s) {
  // "500:20" loses the pulses from 500 ms to 520 ms. Both parts go through parse_ms, so neither
  // may be negative.
  const size_t colon = s.find(':');
  if (colon == std::string::npos) throw UsageError(opt + " takes MS:LENGTH, not '" + s + "'");
  tapesynth::Dropout d;
  d.at_ms = parse_ms(opt, s.substr(0, colon));
  d.length_ms = parse_ms(opt, s.substr(colon + 1));
  return d;
}

int run(int argc, char** argv) {
  tapesynth::Options opt;
  tapesynth::LowOptions low;
  unsigned baud = 1500;
  // These record that an option was given, not its value, because the defaults for 1500 baud and
  // for low speed differ and the value alone cannot tell a default from a choice.
  bool bits_given = false, leader_given = false;
  std::vector<bool> leader_set;        // for each program: whether --leader came before it
  // The names are kept and checked after the loop, since --baud may come after the options it
  // rules out.
  std::vector<std::string> high_only;  // options given that apply at 1500 baud only
  std::vector<std::string> low_only;   // and at low speed only
  // Copied into programs at each PROGRAM argument, so an option changes the programs after it and
  // leaves the earlier ones as they were. It is not reset between programs.
  tapesynth::Program current;          // settings for the programs that follow
  std::vector<tapesynth::Program> programs;
  std::vector<std::string> sources;
  std::string wav_path, cas_path;
  bool have_wav = false, hex = false, bas = false;
  std::vector<char> names;
  char name = 0;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Arguments shorter than two characters are plain ones, which lets the empty string through as
    // a --hex program without data.
    if (arg.size() < 2 || arg[0] != '-' || arg == "--") {
      if (arg == "--") {
        // "--" covers just the one argument after it, for a name that begins with '-'. The
        // arguments after that are read as options again, so a second such name needs its own
        // "--". At the end of the line it does nothing.
        if (++i >= argc) break;
        arg = argv[i];
      }
      if (!have_wav) {
        wav_path = arg;
        have_wav = true;
      } else {
        // programs, leader_set, sources and names grow together and share one index; an entry
        // missing from one of them would give later programs the wrong settings.
        programs.push_back(current);
        leader_set.push_back(leader_given);
        sources.push_back(arg);
        names.push_back(name);
      }
      continue;
    }
    std::string value;
    bool has_value = false;
    const size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    auto val = [&]() -> std::string {
      if (has_value) return value;
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      return argv[++i];
    };
    auto flag = [&]() {
      // Without this, "--invert=0" would invert the recording.
      if (has_value) throw UsageError(arg + " takes no value");
    };

    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--rate") {
      // The limit is the largest uint32_t, so the cast loses nothing.
      opt.sample_rate = uint32_t(parse_unsigned(arg, val(), 0xFFFFFFFFull));
      if (opt.sample_rate == 0) throw UsageError("--rate must be positive");
    } else if (arg == "--bits") {
      opt.bits = unsigned(parse_unsigned(arg, val(), 16));
      if (opt.bits != 8 && opt.bits != 16) throw UsageError("--bits must be 8 or 16");
      bits_given = true;
    } else if (arg == "--baud") {
      baud = unsigned(parse_unsigned(arg, val(), 1500));
      if (baud != 1500 && baud != 500 && baud != 250)
        throw UsageError("--baud must be 1500, 500 or 250");
    } else if (arg == "--speed") {
      low.speed = parse_double(arg, val());
      if (low.speed <= 0) throw UsageError("--speed must be positive");
      low_only.push_back(arg);
    } else if (arg == "--hum") {
      low.hum = parse_double(arg, val());
      low_only.push_back(arg);
    } else if (arg == "--hum-hz") {
      low.hum_hz = parse_double(arg, val());
      low_only.push_back(arg);
    } else if (arg == "--lobe-us") {
      low.lobe_us = parse_double(arg, val());
      if (low.lobe_us <= 0) throw UsageError("--lobe-us must be positive");
      low_only.push_back(arg);
    } else if (arg == "--lowpass-hz") {
      low.lowpass_hz = parse_double(arg, val());
      if (low.lowpass_hz <= 0) throw UsageError("--lowpass-hz must be positive");
      low_only.push_back(arg);
    } else if (arg == "--highpass-hz") {
      // Zero must pass here, as it means no high-pass; hence parse_ms and not the "must be
      // positive" check of the low-pass.
      low.highpass_hz = parse_ms(arg, val());
      low_only.push_back(arg);
    } else if (arg == "--dropout") {
      low.dropouts.push_back(parse_dropout(arg, val()));
      low_only.push_back(arg);
    } else if (arg == "--channels") {
      opt.channels = unsigned(parse_unsigned(arg, val(), 2));
      // parse_unsigned has already refused more than 2, which leaves only 0 to exclude.
      if (opt.channels == 0) throw UsageError("--channels must be 1 or 2");
    } else if (arg == "--second") {
      const std::string m = val();
      if (m == "same")
        opt.second_channel = tapesynth::SecondChannel::same;
      else if (m == "silent")
        opt.second_channel = tapesynth::SecondChannel::silent;
      else if (m == "inverted")
        opt.second_channel = tapesynth::SecondChannel::inverted;
      else
        throw UsageError("--second must be same, silent or inverted");
    } else if (arg == "--square") {
      flag();
      opt.square = true;
      high_only.push_back(arg);
    } else if (arg == "--amplitude") {
      opt.amplitude = parse_double(arg, val());
    } else if (arg == "--dc") {
      opt.dc_offset = parse_double(arg, val());
    } else if (arg == "--noise") {
      opt.noise = parse_double(arg, val());
    } else if (arg == "--seed") {
      opt.seed = parse_unsigned(arg, val(), ~0ull);
    } else if (arg == "--invert") {
      flag();
      opt.inverted = true;
    } else if (arg == "--pause-ms") {
      opt.pause_ms = parse_ms(arg, val());
      high_only.push_back(arg);
    } else if (arg == "--silence-ms") {
      opt.silence_before_ms = parse_ms(arg, val());
    } else if (arg == "--hex") {
      flag();
      // Applies to every PROGRAM, even those before it, because the sources are not interpreted
      // until the loop is over. The same holds for --bas.
      hex = true;
    } else if (arg == "--bas") {
      flag();
      bas = true;
    } else if (arg == "--framed") {
      flag();
      current.framed = true;
      high_only.push_back(arg);
    } else if (arg == "--no-framed") {
      flag();
      // Not added to high_only, unlike --framed: low speed has no start bits anyway, so the option
      // agrees with it.
      current.framed = false;
    } else if (arg == "--name") {
      const std::string v = val();
      if (v.size() != 1) throw UsageError("--name takes one character");
      // Holds for the programs that follow. The initial 0 means that no name was given and lets
      // name_of choose one.
      name = v[0];
    } else if (arg == "--cas") {
      cas_path = val();
      if (cas_path.empty()) throw UsageError("--cas needs a file name");
    } else if (arg == "--leader") {
      current.leader_bytes = unsigned(parse_unsigned(arg, val(), 1u << 24));
      // Stays set from here on, just as the leader length in current does.
      leader_given = true;
    } else if (arg == "--no-sync") {
      flag();
      current.sync = false;
    } else if (arg == "--sync") {
      flag();
      current.sync = true;
    } else if (arg == "--data-bits") {
      const std::string v = val();
      // -1 stands for no cut; it cannot clash with a given count, which is never negative.
      current.data_bits = v == "all" ? -1 : long(parse_unsigned(arg, v, 1ull << 40));
    } else if (arg == "--gap-ms") {
      current.silence_after_ms = parse_ms(arg, val());
    } else if (arg == "--invert-program") {
      flag();
      current.inverted = true;
    } else if (arg == "--no-invert-program") {
      flag();
      current.inverted = false;
    } else {
      throw UsageError("unknown option " + arg);
    }
  }
  // An empty first argument sets have_wav but names no file, so both are tested.
  if (!have_wav || wav_path.empty()) throw UsageError("missing OUT.wav");
  if (programs.empty()) throw UsageError("missing PROGRAM");

  if (hex && bas) throw UsageError("--hex and --bas exclude each other");
  // Names only the first option that does not fit, in the order they were given.
  if (baud != 1500 && !high_only.empty())
    throw UsageError(high_only.front() + " applies at 1500 baud only");
  if (baud == 1500 && !low_only.empty())
    throw UsageError(low_only.front() + " applies at 500 and 250 baud only");
  // Loading waits until here because --hex, --bas and --baud may follow the program names. No
  // output has been written yet, so an unreadable source or bad hex leaves no partial result.
  for (size_t p = 0; p < programs.size(); ++p) {
    if (hex) {
      programs[p].data = parse_hex(sources[p]);
    } else if (bas) {
      // The name given by --name wins over the one taken from the file name. The last argument is
      // the address the program is written for, which depends on the final baud rate.
      programs[p].data = tapesynth::basic_program(names[p] ? names[p] : name_of(sources[p]),
                                                  basic_lines(read_file(sources[p])),
                                                  baud == 1500 ? 0x43E9 : 0x42E9);
    } else {
      programs[p].data = read_file(sources[p]);
    }
  }

  if (baud == 1500) {
    write_file(wav_path, tapesynth::synthesize_wav(programs, opt));
    if (!cas_path.empty()) write_file(cas_path, tapesynth::expected_cas(programs));
    return 0;
  }
  // The recording options they share, and each program as the low-speed one it is.
  low.baud = baud;
  // Of the recording options, square and pause_ms are not copied: they apply at 1500 baud only,
  // and giving either has already been refused above.
  low.sample_rate = opt.sample_rate;
  // opt.bits holds the 8-bit default of 1500 baud when --bits was not given; copying it as it
  // stands would make low-speed recordings 8-bit.
  low.bits = bits_given ? opt.bits : 16;
  low.channels = opt.channels;
  low.second_channel = opt.second_channel;
  low.amplitude = opt.amplitude;
  low.dc_offset = opt.dc_offset;
  low.noise = opt.noise;
  low.seed = opt.seed;
  low.inverted = opt.inverted;
  low.silence_before_ms = opt.silence_before_ms;
  std::vector<tapesynth::LowProgram> slow;
  for (size_t k = 0; k < programs.size(); ++k) {
    const tapesynth::Program& p = programs[k];
    tapesynth::LowProgram l;
    l.data = p.data;
    // p.leader_bytes is the 1500 baud default of 256 unless --leader came before this program.
    // With "A --leader 83 B", program A gets 255 zero bytes and B gets 83. framed is left behind,
    // as low speed has no start bits.
    l.leader_bytes = leader_set[k] ? p.leader_bytes : 255;
    l.sync = p.sync;
    l.inverted = p.inverted;
    l.data_bits = p.data_bits;
    l.silence_after_ms = p.silence_after_ms;
    slow.push_back(l);
  }
  // The recording and the image are made from the same list, so cuts, leaders and missing sync
  // bytes agree in both.
  write_file(wav_path, tapesynth::low_synthesize_wav(slow, low));
  if (!cas_path.empty()) write_file(cas_path, tapesynth::low_expected_cas(slow));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // run returns 0 or throws; the statuses 1 and 2 of the usage text are left to run_main.
  return tool::run_main("tapesynth", run, argc, argv);
}
