#include "shell/file_source.h"

#include <gtest/gtest.h>

#include <cstdio>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "input/levels.h"
#include "input/wav_reader.h"
#include "test_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

struct Parsed {
    WavResult result = WAV_NOT_PROPER;
    WaveFormat format;
    uint32_t data_size = 0;
    Bytes data;  // load_data's buffer after WAV_OK
    size_t delivered = 0;

    bool operator==(const Parsed& o) const {
        return result == o.result && format.channels == o.format.channels &&
               format.sample_rate == o.format.sample_rate && format.block_align == o.format.block_align &&
               format.bits_per_sample == o.format.bits_per_sample && format.extra_size == o.format.extra_size &&
               data_size == o.data_size && data == o.data && delivered == o.delivered;
    }
};

// The walk and the data read, as run control makes them; data sizes are kept small here.
Parsed parse(const ByteSource& source) {
    Parsed p;
    p.result = read_wav_header(source, &p.format, &p.data_size);
    if (p.result == WAV_OK && p.data_size <= 4096) {
        p.data.assign(p.data_size, 0);
        p.delivered = load_data(source, p.data.data(), p.data_size, frame_layout(p.format));
    }
    return p;
}

// Recordings for the container walk: a plain one, a chunk before "WAVE", one skipped past the end
// of the file, a long fmt chunk, a data chunk that claims more than there is.
std::vector<Bytes> container_cases() {
    std::vector<Bytes> files;
    files.push_back(wav_bytes(2, 44100, 16, Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    Bytes junk;  // a chunk before "WAVE", one skipped past the end of the file, a long fmt chunk
    append_text(&junk, "RIFF");
    append_le32(&junk, 200);
    append_text(&junk, "JUNK");
    append_le32(&junk, 3);
    junk.insert(junk.end(), {9, 9, 9});
    const Bytes rest = wav_bytes(1, 8000, 8, Bytes{0x10, 0x90});
    junk.insert(junk.end(), rest.begin() + 8, rest.end());
    files.push_back(junk);
    Bytes far;
    append_text(&far, "RIFF");
    append_le32(&far, 0xFFFFFFFF);
    append_text(&far, "JUNK");
    append_le32(&far, 5000);
    files.push_back(far);
    Bytes long_fmt = wav_with_fmt(Bytes(40, 1), Bytes{0x80});
    files.push_back(long_fmt);
    Bytes claims_more = wav_bytes(1, 8000, 16, Bytes{1, 2, 3});
    set_le32(&claims_more, 40, 10);
    files.push_back(claims_more);
    return files;
}

// The recordings of the container tests, cut at every byte: the file gives what memory gives.
TEST(FileSource, WalksAndReadsAsMemoryDoes) {
    const std::vector<Bytes> files = container_cases();
    TempDir dir;
    const std::string path = dir.file("in.wav");
    int accepted = 0;
    for (size_t f = 0; f < files.size(); ++f) {
        for (size_t cut = 0; cut <= files[f].size(); ++cut) {
            const Bytes bytes(files[f].begin(), files[f].begin() + static_cast<long>(cut));
            write_file(path, bytes);
            FILE* input = fopen(path.c_str(), "rb");
            ASSERT_NE(input, nullptr);
            const Parsed from_file = parse(file_source(input));
            fclose(input);
            MemoryBytes memory;
            const Parsed from_memory = parse(source_of(bytes, &memory));
            EXPECT_TRUE(from_file == from_memory) << "file " << f << " cut at " << cut;
            if (from_file.result == WAV_OK) ++accepted;
        }
    }
    EXPECT_GT(accepted, 20);  // the table reaches the data read, not just the refusals
}

// The same through a pipe, which cannot seek: the chunks are read and dropped instead, and the
// walk and the data read give what memory gives, byte for byte.
TEST(FileSource, PipeWalksAndReadsAsMemoryDoes) {
#ifdef _WIN32
    GTEST_SKIP() << "the pipes of this test are POSIX ones";
#else
    const std::vector<Bytes> files = container_cases();
    int accepted = 0;
    for (size_t f = 0; f < files.size(); ++f) {
        for (size_t cut = 0; cut <= files[f].size(); ++cut) {
            const Bytes bytes(files[f].begin(), files[f].begin() + static_cast<long>(cut));
            int ends[2];
            ASSERT_EQ(pipe(ends), 0);
            // Every recording here fits in a pipe's buffer: written whole before it is read.
            ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            close(ends[1]);
            FILE* input = fdopen(ends[0], "rb");
            ASSERT_NE(input, nullptr);
            const Parsed from_pipe = parse(file_source(input));
            fclose(input);
            MemoryBytes memory;
            const Parsed from_memory = parse(source_of(bytes, &memory));
            EXPECT_TRUE(from_pipe == from_memory) << "file " << f << " cut at " << cut;
            if (from_pipe.result == WAV_OK) ++accepted;
        }
    }
    EXPECT_GT(accepted, 20);
#endif
}

// A file on a disk is read at offsets past the stream's position, which the reads do not move
// (the bytes the stream has buffered counted), up to the end of the file; the bytes read in order
// afterwards are those after the position. A pipe is read in order only.
TEST(FileSource, FileReadsAtOffsetsPastItsPosition) {
    TempDir dir;
    const std::string path = dir.file("in.bin");
    Bytes bytes(100000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    write_file(path, bytes);
    FILE* input = fopen(path.c_str(), "rb");
    ASSERT_NE(input, nullptr);
    const ByteSource source = file_source(input);
    ASSERT_NE(source.read_at, nullptr);
    unsigned char first[44];
    ASSERT_EQ(source.read(source.user_data, first, sizeof first), sizeof first);  // the stream buffers more
    const struct {
        uint64_t offset;
        size_t count, got;
    } cases[] = {{0, 1000, 1000}, {5000, 60000, 60000}, {99900, 100, 56}, {99956, 10, 0}, {200000, 10, 0}};
    for (const auto& c : cases) {
        Bytes got(c.count + 1, 0xEE);
        EXPECT_EQ(source.read_at(source.user_data, got.data(), c.count, c.offset), c.got) << c.offset;
        const Bytes expected(bytes.begin() + static_cast<long>(44 + c.offset),
                             bytes.begin() + static_cast<long>(44 + c.offset + c.got));
        EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<long>(c.got)), expected) << c.offset;
        EXPECT_EQ(got[c.got], 0xEE) << c.offset;
    }
    unsigned char next[4];
    ASSERT_EQ(source.read(source.user_data, next, sizeof next), sizeof next);
    EXPECT_EQ(Bytes(next, next + 4), Bytes(bytes.begin() + 44, bytes.begin() + 48));
    fclose(input);
#ifndef _WIN32
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    FILE* piped = fdopen(ends[0], "rb");
    ASSERT_NE(piped, nullptr);
    EXPECT_EQ(file_source(piped).read_at, nullptr);
    fclose(piped);
    close(ends[1]);
#endif
}

TEST(FileSource, SkipsAsFarAsAChunkLengthReaches) {
    if (sizeof(long) < 8) GTEST_SKIP() << "a long of 32 bits seeks no farther than 2 GiB";
    TempDir dir;
    const std::string path = dir.file("in.bin");
    write_file(path, Bytes{1, 2, 3, 4});
    FILE* input = fopen(path.c_str(), "rb");
    ASSERT_NE(input, nullptr);
    const ByteSource source = file_source(input);
    EXPECT_TRUE(source.skip(source.user_data, 1));
    unsigned char byte = 0;
    EXPECT_EQ(source.read(source.user_data, &byte, 1), 1u);
    EXPECT_EQ(byte, 2);
    EXPECT_TRUE(source.skip(source.user_data, 0xFFFFFFFF));
    EXPECT_EQ(ftell(input), 2 + 0xFFFFFFFFl);
    EXPECT_EQ(source.read(source.user_data, &byte, 1), 0u);
    fclose(input);
}

}  // namespace
