/*
 * Provides the scaffolding tests stand on: scratch folders that clean up after themselves,
 * whole-file access, WAV files assembled byte by byte, and allocators that count. The WAV builders
 * stack up: a format body is made first, then wrapped with the data into a RIFF file, with each
 * number written in little-endian order by the append helpers. The two allocator pairs keep their
 * counts in a struct the test owns and passes as user data, so a test can check that the live
 * count is back at zero.
 */
#include "test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace korvel_test {

// create_directory returns true only when this call made the folder, so a name already taken leads
// to another random number and two test runs cannot share a folder.
TempDir::TempDir() {
    std::random_device rd;
    const fs::path base = fs::temp_directory_path();
    for (;;) {
        const fs::path candidate = base / ("korvel-test-" + std::to_string(rd()));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate.string();
            return;
        }
    }
}

// Uses the error_code form because a destructor must not throw; a folder that cannot be removed is
// left behind without a test failing.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// The old folder is stored before the change, as the member is initialised ahead of the body. The
// current folder belongs to the whole process, so relative paths in other threads are affected as
// well.
InDir::InDir(const std::string& path) : previous_(fs::current_path().string()) { fs::current_path(path); }

InDir::~InDir() {
    std::error_code ec;
    fs::current_path(previous_, ec);
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives empty bytes, just like an empty file; file_exists tells the
// two apart.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Directory iteration has no fixed order, so the sort is what lets a test compare the list with a
// literal one.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void append_le16(Bytes* b, uint16_t v) {
    b->push_back(static_cast<uint8_t>(v));
    b->push_back(static_cast<uint8_t>(v >> 8));
}

void append_le32(Bytes* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes in place and does not grow the vector: offset + 4 must not exceed its size.
void set_le32(Bytes* b, size_t offset, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) (*b)[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

void append_text(Bytes* b, const char* four) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(four[i]));
}

korvel::ByteSource source_of(const Bytes& bytes, korvel::MemoryBytes* memory) {
    *memory = korvel::MemoryBytes();
    // Borrows the vector's storage, so adding to the vector afterwards could leave this pointer
    // dangling.
    memory->bytes = bytes.data();
    memory->size = bytes.size();
    return korvel::memory_source(memory);
}

namespace {

void* counted_allocate(void* user_data, size_t size) {
    CountedBlocks* count = static_cast<CountedBlocks*>(user_data);
    // Counted before the refusal, so a refused request still shows in asked and last_size, while
    // live rises only for blocks handed out.
    ++count->asked;
    count->last_size = size;
    if (count->refuse) return nullptr;
    ++count->live;
    return malloc(size);
}

void counted_release(void* user_data, void* block) {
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
    // 0 asks for the usual frame size, with bits rounded up to whole bytes: 2 channels of 12 bits
    // give 2 * 2 = 4. Another value is written as given, so a test can build a header that
    // contradicts itself.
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
    // The RIFF size leaves out its own 8-byte header. A 16-byte format body and 100 data bytes
    // give 4 + 8 + 16 + 8 + 100 = 136 in a file of 144 bytes.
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

void* failing_allocate(void* user_data, size_t size) {
    AllocationLog* log = static_cast<AllocationLog*>(user_data);
    // Counted before the comparison, so fail_from = 1 refuses the first call and fail_from = 3
    // serves two. Once reached, the limit refuses the later calls too.
    ++log->calls;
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

// Walks the common start of both strings. If one is a prefix of the other, the walk stops at the
// shorter length and that side reads "end": {1, 2} against {1, 2, 3} reports offset 2, end and 3.
std::string first_difference(const Bytes& actual, const Bytes& expected) {
    size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
    if (i == actual.size() && i == expected.size()) return "same";
    char text[160];
    // The temporary strings behind c_str() live until the end of this full expression, which is
    // long enough for snprintf to copy them.
    snprintf(text, sizeof text, "sizes %zu and %zu (expected); first difference at offset %zu: %s and %s",
             actual.size(), expected.size(), i, i < actual.size() ? std::to_string(actual[i]).c_str() : "end",
             i < expected.size() ? std::to_string(expected[i]).c_str() : "end");
    return text;
}

}  // namespace korvel_test
