// tapesynth command-line tool: writes a WAV recording of TRS-80 high-speed
// cassette programs (and optionally the CAS image of every bit recorded).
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

namespace {

const char kUsage[] =
    "usage: tapesynth [options] OUT.wav PROGRAM...\n"
    "\n"
    "Writes OUT.wav, a recording of a TRS-80 high-speed (1500 baud) cassette\n"
    "holding one program per PROGRAM argument.  PROGRAM is a file whose bytes\n"
    "become the program's data (the bytes after the sync byte), or with --hex\n"
    "the data itself written in hex digits (\"\" for no data).\n"
    "\n"
    "Recording options:\n"
    "  --rate HZ          sample rate (default 44100)\n"
    "  --bits 8|16        8-bit unsigned or 16-bit signed samples (default 8)\n"
    "  --channels 1|2     mono or stereo (default 1)\n"
    "  --second MODE      second stereo channel: same, silent or inverted\n"
    "                     (default same)\n"
    "  --square           square wave instead of sine\n"
    "  --amplitude F      tone peak, fraction of full scale (default 0.5)\n"
    "  --dc F             DC offset, fraction of full scale (default 0)\n"
    "  --noise F          uniform white noise peak, fraction of full scale\n"
    "                     (default 0)\n"
    "  --seed N           noise seed (default 1)\n"
    "  --invert           invert the whole recording\n"
    "  --pause-ms MS      pause after the sync byte (default 1.0)\n"
    "  --silence-ms MS    silence before the first program (default 100)\n"
    "  --hex              PROGRAM arguments are hex data, not file names\n"
    "  --bas              PROGRAM arguments are files of BASIC text (a program\n"
    "                     line on each line, \"10 PRINT ...\"), recorded as CSAVE\n"
    "                     writes them\n"
    "  --cas OUT.cas      also write the CAS image of every bit recorded, the\n"
    "                     last byte of each program completed with 0 bits\n"
    "  -h, --help         show this text\n"
    "\n"
    "Program options (apply to the PROGRAM arguments after them):\n"
    "  --leader N         leader length in bytes 0x55 (default 256)\n"
    "  --no-sync, --sync  leader only (no sync byte, data ignored) / normal\n"
    "  --data-bits N|all  cut the program after N data bits (default all)\n"
    "  --gap-ms MS        silence after the program (default 200)\n"
    "  --invert-program, --no-invert-program\n"
    "                     record the program inverted / not inverted\n"
    "  --framed, --no-framed\n"
    "                     a 0 start bit before every data byte, as the\n"
    "                     machine writes at 1500 baud / none\n"
    "  --name C           name character of the --bas programs (default: the\n"
    "                     first letter of the file name, in capitals)\n"
    "\n"
    "Values may also be given as --option=VALUE.  Exit status: 0 on success,\n"
    "1 if a file cannot be read or written, 2 on bad usage.\n";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct IoError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

double parse_double(const std::string& opt, const std::string& s) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v))
    throw UsageError("invalid value for " + opt + ": '" + s + "'");
  return v;
}

double parse_ms(const std::string& opt, const std::string& s) {
  const double v = parse_double(opt, s);
  if (v < 0) throw UsageError(opt + " must not be negative");
  return v;
}

unsigned long long parse_unsigned(const std::string& opt, const std::string& s,
                                  unsigned long long max) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s.c_str(), &end, 10);
  if (s.empty() || s[0] == '-' || s[0] == '+' || *end != '\0' || errno == ERANGE || v > max)
    throw UsageError("invalid value for " + opt + ": '" + s + "'");
  return v;
}

std::vector<uint8_t> parse_hex(const std::string& s) {
  auto digit = [&](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw UsageError("invalid hex data: '" + s + "'");
  };
  if (s.size() % 2) throw UsageError("hex data needs an even number of digits: '" + s + "'");
  std::vector<uint8_t> out;
  for (size_t i = 0; i < s.size(); i += 2)
    out.push_back(uint8_t(digit(s[i]) * 16 + digit(s[i + 1])));
  return out;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw IoError("cannot open '" + path + "'");
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw IoError("cannot read '" + path + "'");
  return data;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (out) out.close();
  if (!out) throw IoError("cannot write '" + path + "'");
}

// The lines of a BASIC text, without line ends (LF, CR LF or the TRS-80's CR) and blank lines.
std::vector<std::string> basic_lines(const std::vector<uint8_t>& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? char(text[i]) : '\n';
    if (c == '\0') continue;
    if (c == '\n' || c == '\r') {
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
  const size_t slash = path.find_last_of("/\\");
  for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < path.size(); ++i) {
    const char c = path[i];
    if (c >= 'a' && c <= 'z') return char(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return c;
  }
  return 'A';
}

int run(int argc, char** argv) {
  tapesynth::Options opt;
  tapesynth::Program current;  // settings for the programs that follow
  std::vector<tapesynth::Program> programs;
  std::vector<std::string> sources;
  std::string wav_path, cas_path;
  bool have_wav = false, hex = false, bas = false;
  std::vector<char> names;
  char name = 0;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-' || arg == "--") {
      if (arg == "--") {
        if (++i >= argc) break;
        arg = argv[i];
      }
      if (!have_wav) {
        wav_path = arg;
        have_wav = true;
      } else {
        programs.push_back(current);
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
      if (has_value) throw UsageError(arg + " takes no value");
    };

    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--rate") {
      opt.sample_rate = uint32_t(parse_unsigned(arg, val(), 0xFFFFFFFFull));
      if (opt.sample_rate == 0) throw UsageError("--rate must be positive");
    } else if (arg == "--bits") {
      opt.bits = unsigned(parse_unsigned(arg, val(), 16));
      if (opt.bits != 8 && opt.bits != 16) throw UsageError("--bits must be 8 or 16");
    } else if (arg == "--channels") {
      opt.channels = unsigned(parse_unsigned(arg, val(), 2));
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
    } else if (arg == "--silence-ms") {
      opt.silence_before_ms = parse_ms(arg, val());
    } else if (arg == "--hex") {
      flag();
      hex = true;
    } else if (arg == "--bas") {
      flag();
      bas = true;
    } else if (arg == "--framed") {
      flag();
      current.framed = true;
    } else if (arg == "--no-framed") {
      flag();
      current.framed = false;
    } else if (arg == "--name") {
      const std::string v = val();
      if (v.size() != 1) throw UsageError("--name takes one character");
      name = v[0];
    } else if (arg == "--cas") {
      cas_path = val();
      if (cas_path.empty()) throw UsageError("--cas needs a file name");
    } else if (arg == "--leader") {
      current.leader_bytes = unsigned(parse_unsigned(arg, val(), 1u << 24));
    } else if (arg == "--no-sync") {
      flag();
      current.sync = false;
    } else if (arg == "--sync") {
      flag();
      current.sync = true;
    } else if (arg == "--data-bits") {
      const std::string v = val();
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
  if (!have_wav || wav_path.empty()) throw UsageError("missing OUT.wav");
  if (programs.empty()) throw UsageError("missing PROGRAM");

  if (hex && bas) throw UsageError("--hex and --bas exclude each other");
  for (size_t p = 0; p < programs.size(); ++p) {
    if (hex) {
      programs[p].data = parse_hex(sources[p]);
    } else if (bas) {
      programs[p].data = tapesynth::basic_program(names[p] ? names[p] : name_of(sources[p]),
                                                  basic_lines(read_file(sources[p])));
    } else {
      programs[p].data = read_file(sources[p]);
    }
  }

  write_file(wav_path, tapesynth::synthesize_wav(programs, opt));
  if (!cas_path.empty()) write_file(cas_path, tapesynth::expected_cas(programs));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << "tapesynth: " << e.what() << "\n(try 'tapesynth --help')\n";
    return 2;
  } catch (const IoError& e) {
    std::cerr << "tapesynth: " << e.what() << "\n";
    return 1;
  } catch (const std::invalid_argument& e) {  // from the library, already prefixed
    std::cerr << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "tapesynth: " << e.what() << "\n";
    return 1;
  }
}
