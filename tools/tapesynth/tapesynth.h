// tapesynth: synthesizes WAV recordings of TRS-80 high-speed (1500 baud)
// cassette programs.  Used by tests, benchmarks and to make example
// recordings.  Independent of the converter itself.
//
// Signal model
//   * Every bit is one full cycle of the tone, upper (positive) half first.
//     A 1 bit lasts 759 clocks of a 2.02752 MHz clock (about 374.3 us), a
//     0 bit 1536 clocks (about 757.6 us); each half is half of the cycle.
//     Bytes go most significant bit first.
//   * A program is: leader_bytes bytes 0x55, the sync byte 0x7F, then the
//     data bytes.  The first half of the first data bit is lengthened by
//     Options::pause_ms.  A framed program is written as the machine writes
//     at 1500 baud: one 0 start bit before every data byte (the leader and
//     the sync byte have none), so the data are 9-bit groups.
//   * Silence (level 0) comes before the first program
//     (Options::silence_before_ms) and after each program
//     (Program::silence_after_ms).
//   * Time is kept continuous; sample frame k is the signal at
//     t = (k + 0.5) / sample_rate.
//   * A sample's value, as a fraction of full scale, is
//       tone * amplitude + dc_offset + noise
//     where tone is sin(pi * (t - t0) / h) inside a half-cycle of length h
//     starting at t0 (or +-1 for square waves), negated for lower halves and
//     for inverted programs/recordings, and 0 in silence.  Noise is uniform
//     in [-noise, +noise) from a fixed PRNG seeded with Options::seed, so the
//     output is identical on every platform.
//   * Full scale is 32768 for 16-bit samples and 128 for 8-bit samples
//     (unsigned, 0x80 = zero).  Values are rounded to nearest and clipped.
//
// All functions throw std::invalid_argument on unusable options (sample
// rate 0, bits other than 8/16, channels other than 1/2, negative or
// non-finite durations, a byte rate or WAV file over 4 GiB).
#ifndef TAPESYNTH_H
#define TAPESYNTH_H

#include <cstdint>
#include <string>
#include <vector>

namespace tapesynth {

// Clock of the cassette signal and cycle lengths in clocks.
constexpr double kClockHz = 2027520.0;
constexpr unsigned kOneBitClocks = 759;
constexpr unsigned kZeroBitClocks = 1536;
constexpr uint8_t kLeaderByte = 0x55;
constexpr uint8_t kSyncByte = 0x7F;

struct Program {
  std::vector<uint8_t> data;      // bytes after the sync byte
  unsigned leader_bytes = 256;    // number of 0x55 bytes before the sync byte
  bool sync = true;               // false: leader only, no sync byte, no data
  bool inverted = false;          // lower half of each cycle first
  long data_bits = -1;            // < 0: all data; else stop after that many data bits
                                  // (start bits included when framed)
  bool framed = false;            // a 0 start bit before every data byte
  double silence_after_ms = 200;  // silence following this program
};

// What the second channel of a stereo file carries.
enum class SecondChannel { same, silent, inverted };

struct Options {
  uint32_t sample_rate = 44100;
  unsigned bits = 8;      // 8 (unsigned) or 16 (signed little-endian)
  unsigned channels = 1;  // 1 or 2
  SecondChannel second_channel = SecondChannel::same;
  bool square = false;             // square wave instead of sine
  double amplitude = 0.5;          // peak of the tone, fraction of full scale
  double dc_offset = 0;            // added to every sample, fraction of full scale
  double noise = 0;                // peak of uniform white noise, fraction of full scale
  uint64_t seed = 1;               // noise seed
  bool inverted = false;           // invert the tone of the whole recording
  double pause_ms = 1.0;           // added to the first half of the first data bit
  double silence_before_ms = 100;  // silence before the first program
};

// Number of sample frames the recording of `programs` takes.  The count is
// rounded up so the last half-cycle is complete; for 8-bit mono it is also
// made even so the data chunk needs no pad byte.
uint64_t frame_count(const std::vector<Program>& programs, const Options& options);

// Signal of each frame as a signed 16-bit level (mono, before encoding into
// the output format; same value as 16-bit output of the first channel).
std::vector<int16_t> synthesize_levels(const std::vector<Program>& programs,
                                       const Options& options);

// Sample frames encoded as in the data chunk of the WAV file (no header).
std::vector<uint8_t> synthesize_frames(const std::vector<Program>& programs,
                                       const Options& options);

// Complete WAV file: wav_file(synthesize_frames(...), ...).
std::vector<uint8_t> synthesize_wav(const std::vector<Program>& programs, const Options& options);

// 44-byte PCM WAV header followed by `frames`.  If the data size is odd a
// pad byte is appended (and counted in the RIFF size) as RIFF requires.
std::vector<uint8_t> wav_file(const std::vector<uint8_t>& frames, uint32_t sample_rate,
                              unsigned bits, unsigned channels);

// The CAS image of every bit recorded, as the machine's loader needs it: for
// every program with sync, 256 bytes 0x55, 0x7F, then the recorded bits after
// the sync (start bits included when framed) packed 8 to a byte, the first bit
// in bit 7, the last byte completed with 0 bits.  Programs without sync
// contribute nothing.  The leader is always 256 bytes, whatever the length
// recorded.  (A decoder finds a program's first data bit only by the edge
// after it, so a program of a single data bit decodes to its leader and sync
// alone, and one of none to nothing.)
std::vector<uint8_t> expected_cas(const std::vector<Program>& programs);

// The bits recorded after the sync byte, in order: the data bits, with a 0
// start bit before every byte when framed, cut to data_bits.
std::vector<bool> recorded_bits(const Program& program);

// ---- Programs as the TRS-80 writes them -------------------------------------

// The Level II / Model III BASIC keyword of token 0x80 + i, for i < 124.
const char* basic_keyword(unsigned index);

// One BASIC line as the ROM stores its text: keywords crunched to tokens
// (longest match; none inside strings, after REM or ', or in DATA up to the
// next colon), `?` as PRINT, ' as 3A 93 FB, ELSE with a colon before it.
// Letters are kept as typed.  No line number, no terminating 0.
std::vector<uint8_t> tokenize_basic(const std::string& text);

// A CSAVE'd BASIC program: D3 D3 D3, the name character, then every line as
// next-line pointer, line number (both little-endian), tokenized text, 00,
// and the end marker 00 00.  Each line is "NUMBER TEXT"; the pointers start
// from `start` (0x43E9, where the Model III keeps a program; 0x42E9 on the
// Model I).  Throws std::invalid_argument on a line
// without a number or numbers not strictly increasing.
std::vector<uint8_t> basic_program(char name, const std::vector<std::string>& lines,
                                   uint16_t start = 0x43E9);

struct SystemBlock {
  uint16_t address = 0;
  std::vector<uint8_t> data;  // 1 to 256 bytes
};

// A SYSTEM (machine-language) program: 55, the name padded with blanks to 6
// characters, every block as 3C, count (00 = 256), address low, high, data,
// checksum (address bytes and data summed mod 256), then 78 and the entry
// address low, high.
std::vector<uint8_t> system_program(const std::string& name, const std::vector<SystemBlock>& blocks,
                                    uint16_t entry);

}  // namespace tapesynth

#endif
