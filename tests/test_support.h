// Helpers shared by the tests: temporary folders, whole-file reads and writes, hand-built WAV
// files, and a box presenter that records every box.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/memory.h"
#include "input/byte_source.h"
#include "input/levels.h"
#include "shell/outcomes.h"

namespace korvel_test {

using Bytes = std::vector<uint8_t>;

// A fresh empty folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs the rest of a scope in another current folder.
class InDir {
public:
    explicit InDir(const std::string& path);
    ~InDir();
    InDir(const InDir&) = delete;
    InDir& operator=(const InDir&) = delete;

private:
    std::string previous_;
};

void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);
bool file_exists(const std::string& path);
// The names in `folder`, sorted.
std::vector<std::string> names_in(const std::string& folder);

void append_le16(Bytes* b, uint16_t v);
void append_le32(Bytes* b, uint32_t v);
void append_text(Bytes* b, const char* four);
// Overwrites the 32-bit little-endian field at `offset` (4: the RIFF size, 40: the data size
// of a plain 44-byte header).
void set_le32(Bytes* b, size_t offset, uint32_t v);

// A byte source over `bytes` (which must outlive it), its position kept in *memory.
korvel::ByteSource source_of(const Bytes& bytes, korvel::MemoryBytes* memory);

// Allocator hooks that count the blocks they hand out and get back, and refuse every block when
// `refuse` is set.
struct CountedBlocks {
    bool refuse = false;
    int asked = 0;
    int live = 0;
    size_t last_size = 0;  // of the last block asked for
};
korvel::MemoryHooks counted_hooks(CountedBlocks* count);

// The cases of a test of the one block a group of threads takes through the hooks: no threads
// (no block is asked for), one, three, and two with their block refused.
struct ThreadBlockCase {
    int threads;
    bool refuse;
    int asked;  // the blocks asked for
};
constexpr ThreadBlockCase THREAD_BLOCK_CASES[] = {{0, false, 0}, {1, false, 1}, {3, false, 1}, {2, true, 1}};

// The start of every program in a CAS image: 256 bytes 0x55, then the sync byte 0x7F.
inline Bytes cas_leader() {
    Bytes b(256, 0x55);
    b.push_back(0x7F);
    return b;
}

// A small deterministic generator (xorshift64*), the same on every platform.
struct Random {
    uint64_t state;
    explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<uint32_t>((state * 0x2545F4914F6CDD1Dull) >> 32);
    }
    int between(int low, int high) {  // inclusive
        return low + static_cast<int>(next() % static_cast<uint32_t>(high - low + 1));
    }
};

// v kept inside the range of a 16-bit level.
inline int16_t clamp16(int v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// How the frames of `channels` channels of `bits`-bit samples are read, as frame_layout says.
inline korvel::FrameLayout layout_of(unsigned channels, unsigned bits) {
    korvel::WaveFormat format;
    format.channels = static_cast<uint16_t>(channels);
    format.bits_per_sample = static_cast<uint16_t>(bits);
    return korvel::frame_layout(format);
}

// A WAV file with a plain 16-byte fmt chunk.
Bytes wav_bytes(uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& data);
// A WAV file with the given fmt chunk body and data chunk.
Bytes wav_with_fmt(const Bytes& fmt_body, const Bytes& data);
Bytes fmt_body(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t block_align = 0);

// `wav` with a chunk "JUNK" of `junk` bytes between "RIFF" and "WAVE", as korvel reads it.
Bytes with_chunk_before_wave(const Bytes& wav, uint32_t junk);

// A file of each container a recording may come in, begun as the programs that make them begin
// it, then some bytes of sound. The two WAV files korvel reads (`converts`) are `tape` itself and
// `tape` with a chunk before "WAVE"; the others korvel does not read. None is a CAS image.
struct AudioFile {
    std::string container;
    Bytes bytes;
    bool converts;
};
std::vector<AudioFile> audio_files(const Bytes& tape);

// An allocator that fails from a chosen call on, counting what it hands out and gets back: the
// hooks of a run's memory, with the log as their user data.
struct AllocationLog {
    int calls = 0;
    int fail_from = 1000;
    int live = 0;
};
void* failing_allocate(void* user_data, size_t size);
void counting_release(void* user_data, void* block);

struct Box {
    std::string text;
    std::string title;
    unsigned style;
};

// A presenter that keeps every box shown.
struct BoxRecorder {
    std::vector<Box> boxes;
    korvel::ShowBox presenter() {
        return [this](const std::string& text, const std::string& title, unsigned style) {
            boxes.push_back(Box{text, title, style});
        };
    }
};

}  // namespace korvel_test

namespace korvel_test {

// A trace as korvel writes it (debug.wav) of `frames` frames at `rate`, every level byte
// `level`, every marker the leader search's idle one: what an earlier run with -d leaves, which a
// run with -d replaces.
Bytes korvel_trace(uint32_t frames, uint32_t rate = 44100, uint8_t level = 0x40);

// "same" or where two byte strings first differ, for readable failures of long images.
std::string first_difference(const Bytes& actual, const Bytes& expected);

}  // namespace korvel_test
