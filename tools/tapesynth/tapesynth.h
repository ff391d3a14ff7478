// tapesynth: synthesizes WAV recordings of TRS-80 cassette programs at high
// speed (1500 baud) and at low speed (500 and 250 baud; see "Low speed"
// below).  Used by tests, benchmarks and to make example recordings.
// Independent of the converter itself.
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

// ---- Low speed (500 and 250 baud) --------------------------------------------
//
// Signal model
//   * Every bit is a cell of 2 ms at 500 baud (4 ms at 250).  Each cell
//     starts with a clock pulse; a 1 has a second pulse (the data pulse)
//     half a cell after it, a 0 has none.  Bytes go most significant bit
//     first, with no start bit.
//   * A program is: leader_bytes zero bytes (255 as the Model I writes, 83
//     as the Model III at 500 baud), the sync byte 0xA5, then the data
//     bytes.
//   * A pulse as the machine writes it is two-sided: one level for
//     LowOptions::lobe_us, the other for as long, then rest.  As a recorder
//     gives it back it passes two one-pole low-pass filters at
//     LowOptions::lowpass_hz and a one-pole high-pass at
//     LowOptions::highpass_hz; the result is scaled so that its largest
//     swing is 1 and then by LowOptions::amplitude.  Its sign is flipped for
//     inverted programs and recordings (either polarity).
//   * LowOptions::speed is the speed of the recorder that plays the tape
//     against the machine's: 1.05 plays it 5 % fast, so every time on the
//     tape (cells, pulse lobes) is divided by it.
//   * Dropouts mute the pulses (not the hum or the noise) between two times
//     of the recording.
//   * A sample's value, as a fraction of full scale, is
//       pulses + dc_offset + hum * sin(2 pi hum_hz t) + noise
//     with noise as for high speed (uniform, seeded); encoding, rounding and
//     clipping as for high speed.  Frame k is the signal at
//     t = (k + 0.5) / sample_rate.

constexpr uint8_t kLowLeaderByte = 0x00;
constexpr uint8_t kLowSyncByte = 0xA5;

struct LowProgram {
  std::vector<uint8_t> data;      // bytes after the sync byte
  unsigned leader_bytes = 255;    // zero bytes before the sync byte
  bool sync = true;               // false: leader only, no sync byte, no data
  bool inverted = false;          // pulses of the other polarity
  long data_bits = -1;            // < 0: all data; else stop after that many data bits
  double silence_after_ms = 300;  // silence following this program
};

struct Dropout {
  double at_ms = 0;      // from the start of the recording
  double length_ms = 0;  // pulses in [at, at + length) are lost
};

struct LowOptions {
  uint32_t sample_rate = 44100;
  unsigned bits = 16;
  unsigned channels = 1;
  SecondChannel second_channel = SecondChannel::same;
  unsigned baud = 500;       // 500 or 250
  double speed = 1.0;        // > 0; 1.05: the tape plays 5 % fast
  double amplitude = 0.5;    // largest swing of a pulse, fraction of full scale
  double lobe_us = 80;       // each side of the written pulse
  double lowpass_hz = 4000;  // the recorder's response (two one-pole low-pass filters)
  double highpass_hz = 200;  // and its AC coupling (a one-pole high-pass); 0: none
  double dc_offset = 0;
  double hum = 0;                  // peak of a mains hum, fraction of full scale
  double hum_hz = 50;              // its frequency
  double noise = 0;                // peak of uniform white noise, fraction of full scale
  uint64_t seed = 1;               // noise seed
  bool inverted = false;           // every pulse of the other polarity
  double silence_before_ms = 100;  // silence before the first program
  std::vector<Dropout> dropouts;
};

// The times (seconds from the start of the recording) of every pulse the
// programs are written with, before the speed is applied: clock and data
// pulses in order.
std::vector<double> low_pulse_times(const std::vector<LowProgram>& programs,
                                    const LowOptions& options);

// Number of sample frames the recording takes: to the end of the last
// program's silence (and even for 8-bit mono).
uint64_t low_frame_count(const std::vector<LowProgram>& programs, const LowOptions& options);

// The signal as signed 16-bit levels of the first channel.
std::vector<int16_t> low_synthesize_levels(const std::vector<LowProgram>& programs,
                                           const LowOptions& options);

// Sample frames encoded as in the data chunk of the WAV file.
std::vector<uint8_t> low_synthesize_frames(const std::vector<LowProgram>& programs,
                                           const LowOptions& options);

// Complete WAV file.
std::vector<uint8_t> low_synthesize_wav(const std::vector<LowProgram>& programs,
                                        const LowOptions& options);

// The bytes a program's data bits make: the data, cut to data_bits, the last
// byte completed with 0 bits.
std::vector<uint8_t> low_expected_bytes(const LowProgram& program);

// The 500-baud CAS image of the programs as the machine writes them: for
// every program with sync its leader_bytes zero bytes, 0xA5 and its expected
// bytes; a program without sync adds nothing.
std::vector<uint8_t> low_expected_cas(const std::vector<LowProgram>& programs);

}  // namespace tapesynth

#endif
