/*
 * Turns lists of programs into sampled tape signals in two stages. First the bits are laid out in
 * continuous time, as half-cycles at high speed or as pulses at low speed; then a render loop
 * evaluates that timeline at the middle of each frame and passes the level to a sink, which
 * encodes it. Building the timeline also checks the options, so it has to come before the
 * arithmetic that divides by the sample rate or the speed. The WAV functions count frames first,
 * then render, then add the header. Beside the signal path stand builders for BASIC and SYSTEM
 * program bytes and functions giving the bytes a correct decoder should return, which use the same
 * bit order and the same cut at data_bits as the timelines.
 */
#include "tapesynth.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tapesynth {
namespace {

// Time is counted in half clocks, so that every half-cycle is a whole number
// of units (a 1 bit's half is 379.5 clocks).  Pauses and silences may be
// fractional; everything is accumulated in a double without rounding.
constexpr double kUnitsPerSecond = 2.0 * kClockHz;
constexpr double kUnitsPerMs = kUnitsPerSecond / 1000.0;
constexpr double kPi = 3.14159265358979323846;

struct HalfCycle {
  double start;   // units
  double length;  // units
  int sign;       // +1 upper half, -1 lower half
};

// Silence is not stored: it is a gap between two entries, or the stretch from the last entry to
// end.
struct Timeline {
  std::vector<HalfCycle> halves;  // sorted by start, non-overlapping
  double end = 0;                 // units
};

// The finiteness test is needed because NaN < 0 is false, so the second test alone would let NaN
// through.
void check_duration(double ms, const char* what) {
  if (!std::isfinite(ms) || ms < 0)
    throw std::invalid_argument(std::string("tapesynth: invalid ") + what);
}

void check_options(const Options& o) {
  if (o.sample_rate == 0) throw std::invalid_argument("tapesynth: sample rate must be positive");
  if (o.bits != 8 && o.bits != 16) throw std::invalid_argument("tapesynth: bits must be 8 or 16");
  if (o.channels != 1 && o.channels != 2)
    throw std::invalid_argument("tapesynth: channels must be 1 or 2");
  // Multiplied in 64 bits so that the product cannot wrap before the comparison; the WAV header
  // stores this byte rate in 32 bits.
  if (uint64_t(o.sample_rate) * o.channels * (o.bits / 8) > 0xFFFFFFFFu)
    throw std::invalid_argument("tapesynth: sample rate too high");
  if (!std::isfinite(o.amplitude) || !std::isfinite(o.dc_offset) || !std::isfinite(o.noise))
    throw std::invalid_argument("tapesynth: invalid level");
  check_duration(o.pause_ms, "pause");
  check_duration(o.silence_before_ms, "silence");
}

Timeline build_timeline(const std::vector<Program>& programs, const Options& o) {
  check_options(o);
  Timeline tl;
  double t = o.silence_before_ms * kUnitsPerMs;
  const double pause = o.pause_ms * kUnitsPerMs;
  for (const Program& p : programs) {
    check_duration(p.silence_after_ms, "silence");
    // The two flags cancel: an inverted program in an inverted recording comes out upper half
    // first again.
    const int upper = (p.inverted != o.inverted) ? -1 : 1;
    bool pause_pending = false;
    auto bit = [&](bool one) {
      // A half-cycle of clocks / 2 is exactly clocks units: a 1 bit has halves of 379.5 clocks, or
      // 759 units.
      const double half = one ? kOneBitClocks : kZeroBitClocks;  // = clocks / 2 in units
      double first = half;
      // The pause stretches one half-cycle instead of inserting silence, so the tone stays a
      // single slow half-wave there. The second half keeps its normal length.
      if (pause_pending) {
        first += pause;
        pause_pending = false;
      }
      tl.halves.push_back({t, first, upper});
      t += first;
      tl.halves.push_back({t, half, -upper});
      t += half;
    };
    auto byte = [&](uint8_t b, unsigned nbits) {
      for (unsigned i = 0; i < nbits; ++i) bit((b >> (7 - i)) & 1);
    };
    for (unsigned i = 0; i < p.leader_bytes; ++i) byte(kLeaderByte, 8);
    if (p.sync) {
      byte(kSyncByte, 8);
      // Set after the sync byte, so the next bit written, the first recorded one, takes the pause
      // and clears the flag. The flag belongs to this program: with no data bits the pause is
      // dropped, not carried to the next program.
      pause_pending = true;
      for (bool b : recorded_bits(p)) bit(b);
    }
    // Only the clock moves on; render finds no half-cycle in this gap and gives tone 0.
    t += p.silence_after_ms * kUnitsPerMs;
  }
  tl.end = t;
  return tl;
}

uint64_t frames_for(const Timeline& tl, const Options& o) {
  const double exact = tl.end / kUnitsPerSecond * o.sample_rate;
  // Rounding up keeps the final partial frame. The small subtraction absorbs floating-point error:
  // 100 ms at 44100 Hz is 4410 frames, and a computed 4410.0000000001 must not become 4411.
  uint64_t n = uint64_t(std::ceil(exact - 1e-9));
  if (o.bits == 8 && o.channels == 1 && n % 2) ++n;
  return n;
}

// splitmix64: small, fast and the same on every platform.
struct Noise {
  uint64_t state;
  double next() {  // uniform in [-1, 1)
    // The state steps by a fixed odd constant and wraps modulo 2^64, which is well defined for
    // unsigned integers; the lines below only scramble a copy of it.
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits fit a double exactly. Scaling by 2 / 2^53 gives [0, 2), and subtracting 1
    // gives [-1, 1).
    return double(z >> 11) * (2.0 / 9007199254740992.0) - 1.0;
  }
};

// Calls sink(value) for every frame, value a fraction of full scale.
template <typename Sink>
void render(const std::vector<Program>& programs, const Options& o, Sink sink) {
  // Must come first: it rejects a sample rate of 0 before the division below.
  const Timeline tl = build_timeline(programs, o);
  const uint64_t n = frames_for(tl, o);
  const double units_per_frame = kUnitsPerSecond / o.sample_rate;
  Noise noise{o.seed};
  // Index of the current half-cycle. Since t only grows and the halves are sorted, it never moves
  // back, and the whole render takes one pass over the timeline. The loop can skip several halves
  // in one frame when the sample rate is low.
  size_t h = 0;
  for (uint64_t k = 0; k < n; ++k) {
    const double t = (double(k) + 0.5) * units_per_frame;
    while (h < tl.halves.size() && t >= tl.halves[h].start + tl.halves[h].length) ++h;
    double tone = 0;
    // If t lies before the start of the next half-cycle, the frame is in a silence and the tone
    // stays 0.
    if (h < tl.halves.size() && t >= tl.halves[h].start) {
      const HalfCycle& hc = tl.halves[h];
      // The sine runs from 0 up to 1 and back to 0 across the half-cycle, whatever its length, so
      // neighbouring halves meet at zero.
      tone = o.square ? 1.0 : std::sin(kPi * (t - hc.start) / hc.length);
      tone *= hc.sign;
    }
    double v = tone * o.amplitude + o.dc_offset;
    // One draw per frame, silent frames included, so the noise at frame k depends on the seed and
    // k and not on the programs.
    if (o.noise != 0) v += o.noise * noise.next();
    sink(v);
  }
}

// Clamping comes before the cast because converting an out-of-range double to an integer is
// undefined. 0.5 gives 16384; 1.0 gives 32768, which is clipped to 32767.
int16_t to16(double v) {
  const double s = std::round(v * 32768.0);
  return int16_t(std::clamp(s, -32768.0, 32767.0));
}

uint8_t to8(double v) {
  const double s = std::round(v * 128.0);
  return uint8_t(128 + int(std::clamp(s, -128.0, 127.0)));
}

// Little-endian; bits above the low 16 are ignored.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v & 0xFF));
  out.push_back(uint8_t((v >> 8) & 0xFF));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

void put_tag(std::vector<uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

// One frame of level v in the layout of the data chunk: each channel, the second as asked.
void put_frame(std::vector<uint8_t>& out, double v, unsigned channels, SecondChannel second,
               unsigned bits) {
  for (unsigned c = 0; c < channels; ++c) {
    // The second channel is derived from the finished level, so "silent" also drops offset and
    // noise, and "inverted" negates them along with the tone.
    double s = v;
    if (c == 1 && second == SecondChannel::silent) s = 0;
    if (c == 1 && second == SecondChannel::inverted) s = -v;
    if (bits == 8)
      out.push_back(to8(s));
    else
      put16(out, uint16_t(to16(s)));
  }
}

}  // namespace

// Lays out the whole timeline but computes no samples.
uint64_t frame_count(const std::vector<Program>& programs, const Options& options) {
  return frames_for(build_timeline(programs, options), options);
}

std::vector<int16_t> synthesize_levels(const std::vector<Program>& programs,
                                       const Options& options) {
  std::vector<int16_t> out;
  render(programs, options, [&](double v) { out.push_back(to16(v)); });
  return out;
}

std::vector<uint8_t> synthesize_frames(const std::vector<Program>& programs, const Options& o) {
  std::vector<uint8_t> out;
  render(programs, o, [&](double v) { put_frame(out, v, o.channels, o.second_channel, o.bits); });
  return out;
}

std::vector<uint8_t> synthesize_wav(const std::vector<Program>& programs, const Options& o) {
  // Checked before rendering, so an oversized recording fails without its samples being computed.
  // The 45 bytes held back are the 44-byte header and a possible pad byte.
  if (frame_count(programs, o) * (o.channels * o.bits / 8) > 0xFFFFFFFFull - 45)
    throw std::invalid_argument("tapesynth: recording too long for a WAV file");
  return wav_file(synthesize_frames(programs, o), o.sample_rate, o.bits, o.channels);
}

std::vector<uint8_t> wav_file(const std::vector<uint8_t>& frames, uint32_t sample_rate,
                              unsigned bits, unsigned channels) {
  if (sample_rate == 0 || (bits != 8 && bits != 16) || (channels != 1 && channels != 2))
    throw std::invalid_argument("tapesynth: bad WAV format");
  const uint32_t block_align = channels * bits / 8;
  // Dividing the limit avoids overflow in sample_rate * block_align, which is written to the
  // header below. block_align is at least 1 after the format check.
  if (sample_rate > 0xFFFFFFFFu / block_align)
    throw std::invalid_argument("tapesynth: sample rate too high");
  // Refuses a partial frame at the end, and keeps the 32-bit sizes below from wrapping.
  if (frames.size() % block_align || frames.size() > 0xFFFFFFFFull - 44)
    throw std::invalid_argument("tapesynth: bad frame data size");
  const uint32_t data_size = uint32_t(frames.size());
  const uint32_t pad = data_size % 2;
  std::vector<uint8_t> out;
  out.reserve(44 + data_size + pad);
  put_tag(out, "RIFF");
  // The RIFF size leaves out its own tag and size field, hence 36 and not 44. With 5 data bytes it
  // is 36 + 5 + 1 = 42, while the data chunk still states 5.
  put32(out, 36 + data_size + pad);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, channels);
  put32(out, sample_rate);
  put32(out, sample_rate * block_align);
  put16(out, block_align);
  put16(out, bits);
  put_tag(out, "data");
  put32(out, data_size);
  out.insert(out.end(), frames.begin(), frames.end());
  if (pad) out.push_back(0);
  return out;
}

// Both build_timeline and expected_cas take their bits from here, so the signal and its expected
// image cannot disagree about framing or the cut.
std::vector<bool> recorded_bits(const Program& p) {
  std::vector<bool> bits;
  for (uint8_t b : p.data) {
    if (p.framed) bits.push_back(false);
    for (int i = 7; i >= 0; --i) bits.push_back((b >> i) & 1);
  }
  // The sign is tested before the cast, as a negative count would become huge. A count beyond the
  // end changes nothing. Start bits count too: 9 keeps exactly one framed byte.
  if (p.data_bits >= 0 && uint64_t(p.data_bits) < bits.size()) bits.resize(size_t(p.data_bits));
  return bits;
}

std::vector<uint8_t> expected_cas(const std::vector<Program>& programs) {
  std::vector<uint8_t> out;
  for (const Program& p : programs) {
    if (!p.sync) continue;
    out.insert(out.end(), 256, kLeaderByte);
    out.push_back(kSyncByte);
    const std::vector<bool> bits = recorded_bits(p);
    // Framed bytes lose their alignment here: a single 0xFF becomes 0 1111 1111, packed as 7F 80.
    // A program with sync but no data still leaves its leader and sync byte.
    for (size_t i = 0; i < bits.size(); i += 8) {
      uint8_t v = 0;
      for (size_t j = 0; j < 8; ++j) {
        const bool bit = i + j < bits.size() && bits[i + j];  // 0 bits after the last
        v = uint8_t((v << 1) | (bit ? 1 : 0));
      }
      out.push_back(v);
    }
  }
  return out;
}

// ---- Programs as the TRS-80 writes them -------------------------------------

namespace {

// clang-format off
const char* const kKeywords[124] = {
    "END",    "FOR",    "RESET",  "SET",    "CLS",    "CMD",    "RANDOM", "NEXT",
    "DATA",   "INPUT",  "DIM",    "READ",   "LET",    "GOTO",   "RUN",    "IF",
    "RESTORE","GOSUB",  "RETURN", "REM",    "STOP",   "ELSE",   "TRON",   "TROFF",
    "DEFSTR", "DEFINT", "DEFSNG", "DEFDBL", "LINE",   "EDIT",   "ERROR",  "RESUME",
    "OUT",    "ON",     "OPEN",   "FIELD",  "GET",    "PUT",    "CLOSE",  "LOAD",
    "MERGE",  "NAME",   "KILL",   "LSET",   "RSET",   "SAVE",   "SYSTEM", "LPRINT",
    "DEF",    "POKE",   "PRINT",  "CONT",   "LIST",   "LLIST",  "DELETE", "AUTO",
    "CLEAR",  "CLOAD",  "CSAVE",  "NEW",    "TAB(",   "TO",     "FN",     "USING",
    "VARPTR", "USR",    "ERL",    "ERR",    "STRING$","INSTR",  "POINT",  "TIME$",
    "MEM",    "INKEY$", "THEN",   "NOT",    "STEP",   "+",      "-",      "*",
    "/",      "[",      "AND",    "OR",     ">",      "=",      "<",      "SGN",
    "INT",    "ABS",    "FRE",    "INP",    "POS",    "SQR",    "RND",    "LOG",
    "EXP",    "COS",    "SIN",    "TAN",    "ATN",    "PEEK",   "CVI",    "CVS",
    "CVD",    "EOF",    "LOC",    "LOF",    "MKI$",   "MKS$",   "MKD$",   "CINT",
    "CSNG",   "CDBL",   "FIX",    "LEN",    "STR$",   "VAL",    "ASC",    "CHR$",
    "LEFT$",  "RIGHT$", "MID$",   "'",
};
// clang-format on

constexpr uint8_t kTokenData = 0x88, kTokenRem = 0x93, kTokenElse = 0x95, kTokenPrint = 0xB2,
                  kTokenApostrophe = 0xFB;

}  // namespace

// A keyword's position in the table is its token less 0x80: END at 0 is 0x80, the apostrophe at
// 123 is 0xFB. Reordering the table would change the tokens and break the constants above.
const char* basic_keyword(unsigned index) {
  return index < 124 ? kKeywords[index] : nullptr;
}

std::vector<uint8_t> tokenize_basic(const std::string& text) {
  std::vector<uint8_t> out;
  size_t i = 0;
  bool in_string = false, in_data = false;
  while (i < text.size()) {
    const char c = text[i];
    // Copied as typed until the string or DATA ends. In DATA "A:B",C:PRINT the quoted colon is
    // data; the second one ends DATA, so PRINT is crunched. An unclosed string runs to the end of
    // the line.
    if (in_string || in_data) {
      if (c == '"')
        in_string = !in_string;
      else if (c == ':' && in_data && !in_string)
        in_data = false;
      out.push_back(uint8_t(c));
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      out.push_back(uint8_t(c));
      ++i;
      continue;
    }
    if (c == '?') {
      out.push_back(kTokenPrint);
      ++i;
      continue;
    }
    if (c == '\'') {  // :REM and the apostrophe token, then the rest as it is
      out.insert(out.end(), {0x3A, kTokenRem, kTokenApostrophe});
      out.insert(out.end(), text.begin() + long(i) + 1, text.end());
      return out;
    }
    unsigned best = 124;
    size_t best_len = 0;
    // The apostrophe, entry 123, is excluded because it was handled above. Taking the longest
    // match reads INPUT as one token instead of INP followed by UT. Matching is case-sensitive and
    // ignores word boundaries, so TOTAL becomes the TO token and the letters TAL.
    for (unsigned k = 0; k < 123; ++k) {
      const size_t n = std::char_traits<char>::length(kKeywords[k]);
      if (n > best_len && text.compare(i, n, kKeywords[k]) == 0) {
        best = k;
        best_len = n;
      }
    }
    if (best_len == 0) {
      out.push_back(uint8_t(c));
      ++i;
      continue;
    }
    const uint8_t token = uint8_t(0x80 + best);
    if (token == kTokenElse) out.push_back(0x3A);
    out.push_back(token);
    i += best_len;
    // The rest of the line is a remark and is copied untouched, quotes and colons included.
    if (token == kTokenRem) {
      out.insert(out.end(), text.begin() + long(i), text.end());
      return out;
    }
    if (token == kTokenData) in_data = true;
  }
  return out;
}

std::vector<uint8_t> basic_program(char name, const std::vector<std::string>& lines,
                                   uint16_t start) {
  std::vector<uint8_t> out{0xD3, 0xD3, 0xD3, uint8_t(name)};
  uint32_t address = start;
  // Starting below 0 lets the first line be numbered 0.
  long previous = -1;
  for (const std::string& line : lines) {
    size_t i = 0;
    long number = 0;
    // Reading stops once the number passes 65529, so a long run of digits cannot overflow; the
    // check below then rejects it.
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && number <= 65529)
      number = number * 10 + (line[i++] - '0');
    if (i == 0 || number > 65529 || number <= previous)
      throw std::invalid_argument("tapesynth: bad BASIC line number: '" + line + "'");
    previous = number;
    while (i < line.size() && line[i] == ' ') ++i;
    const std::vector<uint8_t> text = tokenize_basic(line.substr(i));
    // Address of the following line: pointer, number, text and the closing 0 of this one added up.
    // With start 0x43E9, "10 CLS" has one text byte and takes 6 bytes, so its pointer is 0x43EF
    // and it is stored as EF 43 0A 00 84 00. The last line's pointer leads to the end marker.
    address += 2 + 2 + uint32_t(text.size()) + 1;
    out.push_back(uint8_t(address));
    out.push_back(uint8_t(address >> 8));
    out.push_back(uint8_t(number));
    out.push_back(uint8_t(number >> 8));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::vector<uint8_t> system_program(const std::string& name, const std::vector<SystemBlock>& blocks,
                                    uint16_t entry) {
  if (name.size() > 6) throw std::invalid_argument("tapesynth: SYSTEM name longer than 6");
  std::vector<uint8_t> out{0x55};
  for (size_t i = 0; i < 6; ++i) out.push_back(i < name.size() ? uint8_t(name[i]) : uint8_t(' '));
  for (const SystemBlock& b : blocks) {
    // An empty block has no encoding, because a count byte of 0 stands for 256.
    if (b.data.empty() || b.data.size() > 256)
      throw std::invalid_argument("tapesynth: a SYSTEM block holds 1 to 256 bytes");
    out.push_back(0x3C);
    out.push_back(uint8_t(b.data.size()));
    out.push_back(uint8_t(b.address));
    out.push_back(uint8_t(b.address >> 8));
    // The checksum covers the address and data but not the 3C or the count. Address 0x5000 with
    // data 01 02 gives 0x50 + 0x00 + 0x01 + 0x02 = 0x53.
    unsigned sum = unsigned(b.address & 0xFF) + unsigned(b.address >> 8);
    for (uint8_t v : b.data) {
      out.push_back(v);
      sum += v;
    }
    out.push_back(uint8_t(sum));
  }
  out.push_back(0x78);
  out.push_back(uint8_t(entry));
  out.push_back(uint8_t(entry >> 8));
  return out;
}

// ---- Low speed (500 and 250 baud) --------------------------------------------

namespace {

// Copies the fields shared with high speed into an Options to reuse its checks; pause_ms keeps its
// valid default.
void check_low_options(const LowOptions& o) {
  Options high;
  high.sample_rate = o.sample_rate;
  high.bits = o.bits;
  high.channels = o.channels;
  high.amplitude = o.amplitude;
  high.dc_offset = o.dc_offset;
  high.noise = o.noise;
  high.silence_before_ms = o.silence_before_ms;
  check_options(high);
  if (o.baud != 500 && o.baud != 250)
    throw std::invalid_argument("tapesynth: baud must be 500 or 250");
  if (!std::isfinite(o.speed) || o.speed <= 0)
    throw std::invalid_argument("tapesynth: speed must be positive");
  if (!std::isfinite(o.hum) || !std::isfinite(o.hum_hz))
    throw std::invalid_argument("tapesynth: invalid hum");
  // A lowpass_hz of 0 would make the filter coefficient 0 and leave the pulse flat, with no peak
  // to scale by. highpass_hz may be 0, which switches that filter off.
  if (!std::isfinite(o.lobe_us) || o.lobe_us <= 0 || !std::isfinite(o.lowpass_hz) ||
      o.lowpass_hz <= 0 || !std::isfinite(o.highpass_hz) || o.highpass_hz < 0)
    throw std::invalid_argument("tapesynth: invalid pulse shape");
  for (const Dropout& d : o.dropouts) {
    check_duration(d.at_ms, "dropout");
    check_duration(d.length_ms, "dropout");
  }
}

double cell_seconds(const LowOptions& o) {
  return o.baud == 250 ? 0.004 : 0.002;
}

// The pulses of the recording on the tape's own time (before the speed), with
// their signs, and the end of the last silence.
struct LowTimeline {
  // Runs in parallel with signs, one entry each per pulse. The times rise, which low_render relies
  // on to stop its search early.
  std::vector<double> times;
  std::vector<int> signs;
  double end = 0;
};

LowTimeline low_timeline(const std::vector<LowProgram>& programs, const LowOptions& o) {
  check_low_options(o);
  LowTimeline tl;
  const double cell = cell_seconds(o);
  double t = o.silence_before_ms / 1000.0;
  for (const LowProgram& p : programs) {
    check_duration(p.silence_after_ms, "silence");
    const int sign = (p.inverted != o.inverted) ? -1 : 1;
    auto bit = [&](bool one) {
      tl.times.push_back(t);
      tl.signs.push_back(sign);
      if (one) {
        // At 500 baud a 1 starting at t has pulses at t and t + 1 ms; a 0 has the first alone.
        // Either way the next cell starts 2 ms after t.
        tl.times.push_back(t + cell / 2);
        tl.signs.push_back(sign);
      }
      t += cell;
    };
    auto byte = [&](uint8_t b) {
      for (int i = 7; i >= 0; --i) bit((b >> i) & 1);
    };
    for (unsigned i = 0; i < p.leader_bytes; ++i) byte(kLowLeaderByte);
    if (p.sync) {
      byte(kLowSyncByte);
      size_t bits = p.data.size() * 8;
      if (p.data_bits >= 0 && uint64_t(p.data_bits) < bits) bits = size_t(p.data_bits);
      // Bit i sits in byte i / 8, counted from the top: bit 10 is byte 1 shifted right by 5.
      for (size_t i = 0; i < bits; ++i) bit((p.data[i / 8] >> (7 - i % 8)) & 1);
    }
    t += p.silence_after_ms / 1000.0;
  }
  tl.end = t;
  return tl;
}

// One pulse as the recorder gives it back, sampled every kShapeStep seconds
// from its start, its largest swing 1.
constexpr double kShapeStep = 1e-6;

std::vector<double> pulse_shape(const LowOptions& o) {
  // A fast tape shortens the written lobes, but the filters belong to the recorder, so their
  // frequencies are not scaled by the speed.
  const double lobe = o.lobe_us * 1e-6 / o.speed;
  // Share of the remaining difference a one-pole low-pass closes in one step; at 4000 Hz and 1
  // microsecond it is about 0.0248.
  const double a_low = 1.0 - std::exp(-2 * kPi * o.lowpass_hz * kShapeStep);
  const double a_high = o.highpass_hz > 0 ? std::exp(-2 * kPi * o.highpass_hz * kShapeStep) : 1.0;
  std::vector<double> out;
  double l1 = 0, l2 = 0, high = 0, prev = 0, peak = 0;
  const size_t max_steps = size_t(0.004 / kShapeStep);  // no pulse rings longer than 4 ms
  for (size_t k = 0; k < max_steps; ++k) {
    const double t = (double(k) + 0.5) * kShapeStep;
    const double raw = t < lobe ? 1.0 : t < 2 * lobe ? -1.0 : 0.0;
    l1 += a_low * (raw - l1);
    l2 += a_low * (l1 - l2);
    // The high-pass passes on changes of l2 and lets a steady level decay. It needs the previous
    // l2, so prev is updated only afterwards.
    high = o.highpass_hz > 0 ? a_high * (high + l2 - prev) : l2;
    prev = l2;
    out.push_back(high);
    // The end test compares what remains with the peak so far. It looks at l2 as well, because the
    // high-passed output can cross zero while the low-pass stages still hold a level.
    peak = std::max(peak, std::fabs(high));
    // Done once the pulse has passed and what is left has died away.
    if (t > 2 * lobe && std::fabs(high) < 1e-4 * peak && std::fabs(l2) < 1e-4 * peak) break;
  }
  for (double& v : out) v /= peak;
  return out;
}

// Here t is in the recording's time, so callers divide tape times by the speed first. The interval
// is half open, and a length of 0 mutes nothing.
bool in_dropout(const LowOptions& o, double t) {
  for (const Dropout& d : o.dropouts) {
    if (t >= d.at_ms / 1000.0 && t < (d.at_ms + d.length_ms) / 1000.0) return true;
  }
  return false;
}

uint64_t low_frames_for(const LowTimeline& tl, const LowOptions& o) {
  // tl.end is tape time. One second of tape played at speed 1.05 at 44100 Hz takes 44100 / 1.05 =
  // 42000 frames.
  const double exact = tl.end / o.speed * o.sample_rate;
  uint64_t n = uint64_t(std::ceil(exact - 1e-9));
  if (o.bits == 8 && o.channels == 1 && n % 2) ++n;
  return n;
}

// Calls sink(value) for every frame, value a fraction of full scale.
template <typename Sink>
void low_render(const std::vector<LowProgram>& programs, const LowOptions& o, Sink sink) {
  const LowTimeline tl = low_timeline(programs, o);
  const std::vector<double> shape = pulse_shape(o);
  const double span = double(shape.size()) * kShapeStep;
  const uint64_t n = low_frames_for(tl, o);
  Noise noise{o.seed};
  // All pulses have the same span and start in order, so they also end in order and this index
  // only moves forward.
  size_t first = 0;  // the first pulse that may still sound
  for (uint64_t k = 0; k < n; ++k) {
    const double t = (double(k) + 0.5) / o.sample_rate;  // the recording's time
    double v = 0;
    while (first < tl.times.size() && tl.times[first] / o.speed + span <= t) ++first;
    // Pulses that overlap are summed, so the tail of one carries into the next.
    for (size_t i = first; i < tl.times.size(); ++i) {
      const double start = tl.times[i] / o.speed;
      if (start > t) break;
      // Judged by the pulse's start: one that begins inside a dropout is lost entirely, one that
      // began just before it rings on into it.
      if (in_dropout(o, start)) continue;
      const double at = (t - start) / kShapeStep;
      const size_t j = size_t(at);
      if (j + 1 >= shape.size()) continue;
      // Linear interpolation between shape samples: 12.25 steps after the start gives 0.75 *
      // shape[12] + 0.25 * shape[13].
      const double f = at - double(j);
      v += tl.signs[i] * (shape[j] * (1 - f) + shape[j + 1] * f);
    }
    v *= o.amplitude;
    v += o.dc_offset;
    // Uses the recording's time, so the tape speed does not shift the hum's frequency.
    if (o.hum != 0) v += o.hum * std::sin(2 * kPi * o.hum_hz * t);
    if (o.noise != 0) v += o.noise * noise.next();
    sink(v);
  }
}

}  // namespace

// Pulses muted by dropouts are listed too, since the timeline ignores dropouts.
std::vector<double> low_pulse_times(const std::vector<LowProgram>& programs,
                                    const LowOptions& options) {
  return low_timeline(programs, options).times;
}

uint64_t low_frame_count(const std::vector<LowProgram>& programs, const LowOptions& options) {
  return low_frames_for(low_timeline(programs, options), options);
}

std::vector<int16_t> low_synthesize_levels(const std::vector<LowProgram>& programs,
                                           const LowOptions& options) {
  std::vector<int16_t> out;
  low_render(programs, options, [&](double v) { out.push_back(to16(v)); });
  return out;
}

std::vector<uint8_t> low_synthesize_frames(const std::vector<LowProgram>& programs,
                                           const LowOptions& o) {
  std::vector<uint8_t> out;
  low_render(programs, o,
             [&](double v) { put_frame(out, v, o.channels, o.second_channel, o.bits); });
  return out;
}

std::vector<uint8_t> low_synthesize_wav(const std::vector<LowProgram>& programs,
                                        const LowOptions& o) {
  // As in synthesize_wav, the count checks the options and the size before any sample is computed.
  if (low_frame_count(programs, o) * (o.channels * o.bits / 8) > 0xFFFFFFFFull - 45)
    throw std::invalid_argument("tapesynth: recording too long for a WAV file");
  return wav_file(low_synthesize_frames(programs, o), o.sample_rate, o.bits, o.channels);
}

std::vector<uint8_t> low_expected_bytes(const LowProgram& p) {
  size_t bits = p.data.size() * 8;
  if (p.data_bits >= 0 && uint64_t(p.data_bits) < bits) bits = size_t(p.data_bits);
  // Rounded up to whole bytes: 12 bits keep 2 bytes.
  std::vector<uint8_t> out(p.data.begin(), p.data.begin() + long((bits + 7) / 8));
  // Clears the bits past the cut: with 12 bits the last byte is masked with F0. A remainder
  // implies at least one byte, so back() is valid here.
  if (bits % 8) out.back() = uint8_t(out.back() & (0xFF << (8 - bits % 8)));
  return out;
}

std::vector<uint8_t> low_expected_cas(const std::vector<LowProgram>& programs) {
  std::vector<uint8_t> out;
  for (const LowProgram& p : programs) {
    if (!p.sync) continue;
    // Unlike expected_cas, which writes a fixed 256, this repeats the leader length the program
    // was recorded with.
    out.insert(out.end(), p.leader_bytes, kLowLeaderByte);
    out.push_back(kLowSyncByte);
    const std::vector<uint8_t> bytes = low_expected_bytes(p);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

}  // namespace tapesynth
