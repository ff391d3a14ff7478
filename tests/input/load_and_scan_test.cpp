#include "input/load_and_scan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "test_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

// The source over `bytes` that may be read at offsets, as a file on a disk.
ByteSource offsets_of(const Bytes& bytes, MemoryBytes* memory) {
    source_of(bytes, memory);
    return memory_source_at_offsets(memory);
}

// load_and_scan against load_data followed by scan_levels: the same buffer, levels and count of
// bytes delivered, for pieces that split the chunk anywhere a sample may start, files cut
// inside a piece, inside a sample and at a piece's end, data chunks larger than the measured
// frames (block_align above the bytes a frame takes) and extremes placed in the first and the
// last piece, beyond the measured frames and in the silence after a cut; with and without the
// helper threads that bring in the pages ahead of the reading, and read at offsets by 2, 3 and
// 9 threads together (no reader then has all the pieces, or the pieces in order).
TEST(LoadAndScan, SameBytesAndLevelsAsOneReadThenOneScan) {
    const struct {
        uint16_t channels, bits;
        uint32_t data_size;   // bytes the header claims
        uint32_t file_bytes;  // bytes the file holds after the header
        uint32_t frames;      // frame_count
    } cases[] = {
        {1, 16, 4000, 4000, 2000}, {1, 16, 4000, 2999, 2000}, {1, 16, 4000, 3000, 2000}, {1, 16, 4001, 4001, 2000},
        {2, 16, 4000, 4000, 1000}, {2, 16, 4000, 1234, 1000}, {2, 16, 4000, 4000, 500},  {1, 8, 4000, 4000, 4000},
        {1, 8, 4000, 1, 4000},     {2, 8, 4000, 3333, 2000},  {2, 8, 4003, 4003, 1000},  {1, 16, 4000, 0, 2000},
        {1, 16, 0, 0, 0},          {2, 16, 4000, 4000, 0},    {1, 8, 4000, 2048, 1024},
    };
    for (const auto& c : cases) {
        WaveFormat format;
        format.channels = c.channels;
        format.bits_per_sample = c.bits;
        const FrameLayout layout = frame_layout(format);
        for (int extremes = 0; extremes < 5; ++extremes) {
            // Small levels, with the extremes of the encoding at a place that depends on the round.
            Bytes file(c.file_bytes);
            uint32_t x = c.data_size * 31 + c.file_bytes + static_cast<uint32_t>(extremes);
            for (uint8_t& b : file) {
                x = x * 1103515245u + 12345u;
                b = static_cast<uint8_t>(0x70 + ((x >> 16) & 0x1F));
                if (extremes == 4) b |= 0xE0;  // all 16-bit samples negative: a cut sample is the largest
            }
            const size_t places[5] = {0, file.size() / 2, file.size() > 4 ? file.size() - 4 : 0,
                                      static_cast<size_t>(c.frames) * frame_bytes(layout), file.size()};
            for (size_t at = places[extremes]; at + 4 <= file.size() && at < places[extremes] + 4; ++at) {
                file[at] = (at % 2) ? 0x7F : 0xFF;
            }
            if (extremes == 3 && file.size() >= 2) {
                file[file.size() - 2] = 0x00;
                file[file.size() - 1] = 0x80;
            }
            for (int readers : {0, 2, 3, 9})
                for (size_t piece :
                     {size_t{4}, size_t{8}, size_t{12}, size_t{1000}, size_t{1026}, size_t{4096}, LOAD_PIECE_BYTES}) {
                    const std::string what = std::to_string(c.channels) + "/" + std::to_string(c.bits) + " size " +
                                             std::to_string(c.data_size) + " file " + std::to_string(c.file_bytes) +
                                             " frames " + std::to_string(c.frames) + " extremes " +
                                             std::to_string(extremes) + " piece " + std::to_string(piece) +
                                             " readers " + std::to_string(readers);
                    Bytes plain(c.data_size + 1, 0xEE), fused(c.data_size + 1, 0xEE);
                    MemoryBytes plain_memory, fused_memory;
                    const size_t plain_got =
                        load_data(source_of(file, &plain_memory), plain.data(), c.data_size, layout);
                    const LevelScan expected = scan_levels(plain.data(), c.frames, layout);
                    size_t fused_got = 12345;
                    // Helper threads that write to the pages of the buffer ahead of the reading, and
                    // to those of another buffer, change nothing of what the reading leaves.
                    Bytes other(5000);
                    LoadHelpers helpers;
                    helpers.threads = static_cast<int>(piece % 3);
                    helpers.readers = readers;
                    helpers.filled_later = other.data();
                    helpers.filled_later_size = other.size();
                    const ByteSource fused_source =
                        readers ? offsets_of(file, &fused_memory) : source_of(file, &fused_memory);
                    const LevelScan scan = load_and_scan(fused_source, fused.data(), c.data_size, c.frames, layout,
                                                         &fused_got, piece, helpers);
                    EXPECT_EQ(fused_got, plain_got) << what;
                    EXPECT_EQ(first_difference(fused, plain), "same") << what;
                    EXPECT_EQ(scan.range.min_level, expected.range.min_level) << what;
                    EXPECT_EQ(scan.range.max_level, expected.range.max_level) << what;
                    EXPECT_EQ(scan.trigger_level, expected.trigger_level) << what;
                    // The source's position ends past what was read, as after one read.
                    EXPECT_EQ(fused_memory.position, plain_memory.position) << what;
                }
        }
    }
}

// The threads of the read besides the reader (the helpers, and the measuring thread that two
// helpers and more bring) are one fewer than the processors at most, and none for a small recording.
TEST(LoadHelpers, AtMostOneFewerThanTheProcessors) {
    const struct {
        uint32_t data_size;
        unsigned processors;
        int helpers;
    } cases[] = {
        {0xFFFFFFFFu, 1, 0}, {0xFFFFFFFFu, 2, 1}, {0xFFFFFFFFu, 3, 1},  {0xFFFFFFFFu, 4, 2},
        {0xFFFFFFFFu, 5, 3}, {0xFFFFFFFFu, 9, 7}, {0xFFFFFFFFu, 10, 8}, {0xFFFFFFFFu, 64, 8},
        {20u << 20, 16, 0},  {64u << 20, 16, 2},  {64u << 20, 3, 1},    {96u << 20, 3, 1},
    };
    for (const auto& c : cases) {
        const int helpers = load_helpers_for(c.data_size, c.processors);
        EXPECT_EQ(helpers, c.helpers) << c.data_size << " on " << c.processors;
        const int threads = helpers + (helpers >= 2 ? 1 : 0);
        EXPECT_LE(threads, static_cast<int>(c.processors) - 1) << c.data_size << " on " << c.processors;
    }
}

// The threads' one block comes through the hooks and goes back through them: the helpers' state
// per piece, or the readers' record per piece (what it delivered and its levels, 8 bytes) when the
// source can be read at offsets. Without threads none is asked for; when it is refused the reading
// goes on alone, asking for nothing more, with the same bytes and levels. A source that cannot be
// read at offsets takes the helpers whatever the readers asked for.
TEST(LoadAndScan, ThreadsBlockComesThroughTheHooks) {
    Bytes file(10000);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7);
    const struct {
        uint16_t channels, bits;
        int threads, readers;
        bool at_offsets, refuse;
        int asked;
        size_t size;  // for ten pieces
    } cases[] = {
        {1, 16, 0, 0, false, false, 0, 0},  {1, 16, 1, 0, false, false, 1, 10}, {1, 16, 3, 0, false, false, 1, 10},
        {1, 16, 2, 0, false, true, 1, 10},  {2, 8, 0, 1, true, false, 0, 0},    {2, 8, 0, 2, true, false, 1, 80},
        {2, 8, 0, 9, true, false, 1, 80},   {2, 8, 2, 4, true, true, 1, 80},    {2, 8, 0, 4, false, false, 0, 0},
        {1, 16, 3, 4, false, false, 1, 10},
    };
    for (const auto& c : cases) {
        WaveFormat format;
        format.channels = c.channels;
        format.bits_per_sample = c.bits;
        const FrameLayout layout = frame_layout(format);
        MemoryBytes plain_memory;
        Bytes plain(file.size());
        load_data(source_of(file, &plain_memory), plain.data(), static_cast<uint32_t>(plain.size()), layout);
        const LevelScan expected = scan_levels(plain.data(), 5000, layout);
        CountedBlocks count;
        count.refuse = c.refuse;
        LoadHelpers helpers;
        helpers.threads = c.threads;
        helpers.readers = c.readers;
        helpers.memory = counted_hooks(&count);
        MemoryBytes memory;
        Bytes data(file.size());
        const ByteSource source = c.at_offsets ? offsets_of(file, &memory) : source_of(file, &memory);
        const LevelScan scan = load_and_scan(source, data.data(), static_cast<uint32_t>(data.size()), 5000, layout,
                                             nullptr, 1000, helpers);
        const std::string what = std::to_string(c.threads) + " helpers, " + std::to_string(c.readers) + " readers" +
                                 (c.at_offsets ? " at offsets" : " in order") + (c.refuse ? " refused" : "");
        EXPECT_EQ(count.asked, c.asked) << what;
        if (c.asked) {
            EXPECT_EQ(count.last_size, c.size) << what;
        }
        EXPECT_EQ(count.live, 0) << what;
        EXPECT_EQ(first_difference(data, plain), "same") << what;
        EXPECT_EQ(scan.range.min_level, expected.range.min_level) << what;
        EXPECT_EQ(scan.range.max_level, expected.range.max_level) << what;
    }
}

// A source at offsets whose bytes end at `end` for the piece that holds it, while the pieces after
// it still deliver theirs: a read that fails inside the file (a bad sector) and not at its end.
struct FailingInside {
    const Bytes* bytes = nullptr;
    size_t end = 0;
    size_t piece_bytes = 0;
};

size_t read_failing_at(void* user_data, unsigned char* dest, size_t count, uint64_t offset) {
    const FailingInside* f = static_cast<const FailingInside*>(user_data);
    const size_t at = static_cast<size_t>(offset);
    if (at >= f->bytes->size()) return 0;
    size_t n = f->bytes->size() - at < count ? f->bytes->size() - at : count;
    if (at / f->piece_bytes == f->end / f->piece_bytes && at + n > f->end) n = f->end > at ? f->end - at : 0;
    memcpy(dest, f->bytes->data() + at, n);
    return n;
}

bool skip_nothing(void*, uint32_t) { return true; }

// One read ends at the first byte it cannot deliver: the readers at offsets keep nothing the
// pieces after that one delivered, and leave the buffer, levels and count of one read of the bytes
// before it; the extremes beyond it do not count.
TEST(LoadAndScan, AReadEndingInsideTheFileEndsItThere) {
    WaveFormat format;
    format.channels = 1;
    format.bits_per_sample = 16;
    const FrameLayout layout = frame_layout(format);
    Bytes file(4000);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(0x30 + i % 7);
    file[3000] = 0xFF;  // the largest sample, after the end
    file[3001] = 0x7F;
    file[3500] = 0x00;  // the smallest
    file[3501] = 0x80;
    for (size_t end : {size_t{0}, size_t{1}, size_t{999}, size_t{1000}, size_t{1001}, size_t{2001}, size_t{2999}}) {
        for (int readers : {2, 4, 9}) {
            const std::string what = "end " + std::to_string(end) + " readers " + std::to_string(readers);
            const Bytes before(file.begin(), file.begin() + static_cast<long>(end));
            Bytes plain(file.size(), 0xEE), fused(file.size(), 0xEE);
            MemoryBytes plain_memory;
            const size_t plain_got = load_data(source_of(before, &plain_memory), plain.data(), 4000, layout);
            const LevelScan expected = scan_levels(plain.data(), 2000, layout);
            FailingInside failing;
            failing.bytes = &file;
            failing.end = end;
            failing.piece_bytes = 500;
            ByteSource source;
            source.read = nullptr;  // only read at offsets
            source.skip = skip_nothing;
            source.read_at = read_failing_at;
            source.user_data = &failing;
            LoadHelpers helpers;
            helpers.readers = readers;
            size_t fused_got = 12345;
            const LevelScan scan = load_and_scan(source, fused.data(), 4000, 2000, layout, &fused_got, 500, helpers);
            EXPECT_EQ(fused_got, plain_got) << what;
            EXPECT_EQ(first_difference(fused, plain), "same") << what;
            EXPECT_EQ(scan.range.min_level, expected.range.min_level) << what;
            EXPECT_EQ(scan.range.max_level, expected.range.max_level) << what;
        }
    }
}

// The readers: the calling one alone on one processor and for a small recording; one more for
// every 4 MiB, up to the calling one and 8 more, and one more than the processors at most.
TEST(LoadAndScan, ReadersFromTheSizeAndTheProcessors) {
    const struct {
        uint32_t data_size;
        unsigned processors;
        int readers;
    } cases[] = {{0, 15, 1},          {(4u << 20) - 1, 15, 1}, {4u << 20, 15, 2},  {20u << 20, 15, 6},
                 {512u << 20, 15, 9}, {512u << 20, 2, 3},      {512u << 20, 1, 1}, {20u << 20, 4, 5},
                 {20u << 20, 3, 4},   {(8u << 20) - 1, 2, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(load_readers_for(c.data_size, c.processors), c.readers) << c.data_size << " on " << c.processors;
    }
}

}  // namespace
