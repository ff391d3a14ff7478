/*
 * Gives the tests their scratch folders, whole-file reads and writes, hand-built audio files and
 * counting allocators. The WAV builders stack: wav_bytes passes the result of fmt_body to
 * wav_with_fmt, and both write through the little-endian append functions, so a test can replace
 * one layer and keep the rest. TempDir and InDir undo their work in their destructors; an InDir
 * declared after the TempDir it enters is destroyed first, so the folder is left before it is
 * removed. The two allocator pairs keep their counts in a caller's struct reached through
 * user_data.
 */
#include "test_support.h"

#include "decoder/decoder.h"
#include "output/debug_wav.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace korvel_test {

TempDir::TempDir() {
    std::random_device rd;
    const fs::path base = fs::temp_directory_path();
    for (;;) {
        // create_directory returns true just when it made the folder, so a name already taken
        // leads to another draw, and path_ names a folder made by this object.
        const fs::path candidate = base / ("korvel-test-" + std::to_string(rd()));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate.string();
            return;
        }
    }
}

TempDir::~TempDir() {
    // The overload with an error code reports failure without throwing, which a destructor must
    // not do, for instance while a failed test unwinds the stack.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// The old folder is read in the initializer, before the body moves away from it. The current
// folder belongs to the whole process, so other threads see the change too.
InDir::InDir(const std::string& path) : previous_(fs::current_path().string()) { fs::current_path(path); }

InDir::~InDir() {
    std::error_code ec;
    fs::current_path(previous_, ec);
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
    std::error_code ec;
    // An error while looking counts as "does not exist".
    return fs::exists(path, ec);
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that can't be opened gives an empty list here, because the error goes to ec and the
    // iterator starts at its end.
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void append_le16(Bytes* b, uint16_t v) {
    // The cast keeps the low eight bits, so 0x1234 is stored as 34 12 whatever the byte order of
    // the host.
    b->push_back(static_cast<uint8_t>(v));
    b->push_back(static_cast<uint8_t>(v >> 8));
}

void append_le32(Bytes* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void set_le32(Bytes* b, size_t offset, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) (*b)[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

void append_text(Bytes* b, const char* four) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(four[i]));
}

korvel::ByteSource source_of(const Bytes& bytes, korvel::MemoryBytes* memory) {
    *memory = korvel::MemoryBytes();
    memory->bytes = bytes.data();
    memory->size = bytes.size();
    return korvel::memory_source(memory);
}

namespace {

void* counted_allocate(void* user_data, size_t size) {
    CountedBlocks* count = static_cast<CountedBlocks*>(user_data);
    // Counted before the refusal, so a refused request still shows in asked and last_size but not
    // in live.
    ++count->asked;
    count->last_size = size;
    if (count->refuse) return nullptr;
    ++count->live;
    return malloc(size);
}

void counted_release(void* user_data, void* block) {
    // live returns to 0 once each block handed out has been given back.
    --static_cast<CountedBlocks*>(user_data)->live;
    free(block);
}

}  // namespace

korvel::MemoryHooks counted_hooks(CountedBlocks* count) {
    korvel::MemoryHooks hooks;
    hooks.allocate = counted_allocate;
    hooks.release = counted_release;
    hooks.user_data = count;
    return hooks;
}

Bytes fmt_body(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t block_align) {
    // Zero asks for the usual frame size, each sample rounded up to whole bytes: 2 channels of 12
    // bits give 2 * ((12 + 7) / 8) = 4. Any other value is written as given, so a test can make a
    // header that disagrees with itself.
    if (block_align == 0) block_align = static_cast<uint16_t>(channels * ((bits + 7) / 8));
    Bytes f;
    append_le16(&f, 1);
    append_le16(&f, channels);
    append_le32(&f, rate);
    append_le32(&f, rate * block_align);
    append_le16(&f, block_align);
    append_le16(&f, bits);
    return f;
}

Bytes wav_with_fmt(const Bytes& fmt, const Bytes& data) {
    Bytes b;
    append_text(&b, "RIFF");
    // The RIFF size leaves out its own eight bytes but counts "WAVE" and both chunk headers: a
    // 16-byte fmt and 100 bytes of data give 4 + 8 + 16 + 8 + 100 = 136.
    append_le32(&b, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size()));
    append_text(&b, "WAVE");
    append_text(&b, "fmt ");
    append_le32(&b, static_cast<uint32_t>(fmt.size()));
    b.insert(b.end(), fmt.begin(), fmt.end());
    append_text(&b, "data");
    append_le32(&b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes wav_bytes(uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& data) {
    return wav_with_fmt(fmt_body(channels, rate, bits), data);
}

Bytes with_chunk_before_wave(const Bytes& wav, uint32_t junk) {
    // Keeps "RIFF" and its size, so wav must hold at least 8 bytes; the rest, from "WAVE" on,
    // follows the new chunk.
    Bytes out(wav.begin(), wav.begin() + 8);
    append_text(&out, "JUNK");
    append_le32(&out, junk);
    out.insert(out.end(), junk, 0xEE);
    out.insert(out.end(), wav.begin() + 8, wav.end());
    // The copied size is out of date by now: with junk = 28 the file has grown by 8 + 28 = 36
    // bytes.
    set_le32(&out, 4, static_cast<uint32_t>(out.size() - 8));
    return out;
}

namespace {

// The bytes of `head` (escapes for the binary ones), then 300 bytes of sound.
Bytes audio_of(const std::string& head) {
    Bytes b(head.begin(), head.end());
    // A square wave that changes every seven bytes between 78 and 178.
    for (int i = 0; i < 300; ++i) b.push_back(static_cast<uint8_t>(128 + 100 * ((i / 7) % 2) - 50));
    return b;
}

}  // namespace

std::vector<AudioFile> audio_files(const Bytes& tape) {
    using S = std::string;
    // The explicit lengths are needed because the heads contain zero bytes, at which a plain C
    // string would end. Some literals are split after a hex escape, since a following letter such
    // as the A of "AIFF" would otherwise be read as another hex digit.
    return {
        {"RIFF WAVE", tape, true},
        {"RIFF, a JUNK chunk, WAVE", with_chunk_before_wave(tape, 28), true},
        {"RF64 WAVE", audio_of(S("RF64\xff\xff\xff\xffWAVEds64\x1c\0\0\0", 20) + S(28, '\0') + "fmt "), false},
        {"Wave64",
         audio_of(S("riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00\x60\x01\0\0\0\0\0\0"
                    "wave\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a",
                    40)),
         false},
        {"AIFF",
         audio_of(S("FORM\0\0\x01\x4e"
                    "AIFFCOMM\0\0\0\x12\0\x01",
                    22)),
         false},
        {"AIFF-C",
         audio_of(S("FORM\0\0\x01\x5a"
                    "AIFCFVER\0\0\0\x04\xa2\x80\x51\x40",
                    24)),
         false},
        {"FLAC", audio_of(S("fLaC\0\0\0\x22\x10\0\x10\0", 12)), false},
        {"Ogg", audio_of(S("OggS\0\x02\0\0\0\0\0\0\0\0", 14) + "\x01vorbis"), false},
        {"MP3 with an ID3 tag", audio_of(S("ID3\x04\0\0\0\0\x01\x00TIT2", 14)), false},
        {"MP3 without a tag", audio_of(S("\xff\xfb\x90\x64\0\0", 6)), false},
        {"CAF", audio_of(S("caff\0\x01\0\0desc", 12)), false},
        {"MP4 (M4A)",
         audio_of(S("\0\0\0\x1c"
                    "ftypM4A \0\0\0\0M4A isommp42",
                    28)),
         false},
        {"WMA (ASF)", audio_of(S("\x30\x26\xb2\x75\x8e\x66\xcf\x11\xa6\xd9\x00\xaa\x00\x62\xce\x6c\x30\x14", 18)),
         false},
        {"Sun AU", audio_of(S(".snd\0\0\0\x18\xff\xff\xff\xff\0\0\0\x02", 16)), false},
        {"WavPack", audio_of(S("wvpk\x2c\x01\0\0\x10\x04", 10)), false},
    };
}

void* failing_allocate(void* user_data, size_t size) {
    AllocationLog* log = static_cast<AllocationLog*>(user_data);
    ++log->calls;
    // The call is counted first, so fail_from = 3 hands out two blocks and refuses the third and
    // all later ones.
    if (log->calls >= log->fail_from) return nullptr;
    ++log->live;
    return malloc(size);
}

void counting_release(void* user_data, void* block) {
    --static_cast<AllocationLog*>(user_data)->live;
    free(block);
}

}  // namespace korvel_test

namespace korvel_test {

std::string first_difference(const Bytes& actual, const Bytes& expected) {
    // Stops at the first unequal byte or at the end of the shorter string. For {1, 2, 3} against
    // {1, 2} it stops at 2, and the message shows "3 and end".
    size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
    if (i == actual.size() && i == expected.size()) return "same";
    char text[160];
    // The temporary strings behind the c_str() calls live until the whole snprintf statement ends,
    // so they must stay inside it.
    snprintf(text, sizeof text, "sizes %zu and %zu (expected); first difference at offset %zu: %s and %s",
             actual.size(), expected.size(), i, i < actual.size() ? std::to_string(actual[i]).c_str() : "end",
             i < expected.size() ? std::to_string(expected[i]).c_str() : "end");
    return text;
}

Bytes korvel_trace(uint32_t frames, uint32_t rate, uint8_t level) {
    // The header's space is reserved first and filled in place; then each frame adds two bytes,
    // level before marker, so 10 frames add 20.
    Bytes trace(korvel::DEBUG_WAV_HEADER_SIZE);
    korvel::make_debug_wav_header(frames, rate, trace.data());
    for (uint32_t i = 0; i < frames; ++i) {
        trace.push_back(level);
        trace.push_back(korvel::MARK_IDLE);
    }
    return trace;
}

}  // namespace korvel_test
