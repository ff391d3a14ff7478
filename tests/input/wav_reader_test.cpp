/*
 * Checks which byte sequences the header walk accepts as a WAV file and what it reports about
 * them. The tests build files with shared helpers or by hand, run them mostly through walk, and
 * compare the result code, the format, the data size and the read position. The accepted order is
 * RIFF, chunks to skip if there are some, WAVE, fmt, and then data at once. Sizes claimed in the
 * header are not compared with the bytes present, and short reads show only through what they
 * leave behind.
 */
#include "input/wav_reader.h"

#include <gtest/gtest.h>

#include "test_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

struct Walk {
    WavResult result;
    WaveFormat format;
    uint32_t data_size;
    long position;  // read position after WAV_OK
};

// Walks the bytes from memory.
Walk walk(const Bytes& bytes) {
    MemoryBytes memory;
    // The start values reveal what the walk did not set: 0xDEADBEEF matches no size expected here,
    // and a position of -1 means the header was not accepted.
    Walk w{WAV_NOT_PROPER, WaveFormat(), 0xDEADBEEF, -1};
    w.result = read_wav_header(source_of(bytes, &memory), &w.format, &w.data_size);
    if (w.result == WAV_OK) w.position = static_cast<long>(memory.position);
    return w;
}

Bytes data_of(size_t n) { return Bytes(n, 0x80); }

TEST(WavReader, PlainPcmFileIsAccepted) {
    const Bytes file = wav_bytes(2, 44100, 16, data_of(40));
    const Walk w = walk(file);
    ASSERT_EQ(w.result, WAV_OK);
    EXPECT_EQ(w.format.format_tag, 1);
    EXPECT_EQ(w.format.channels, 2);
    EXPECT_EQ(w.format.sample_rate, 44100u);
    EXPECT_EQ(w.format.byte_rate, 44100u * 4);
    EXPECT_EQ(w.format.block_align, 4);
    EXPECT_EQ(w.format.bits_per_sample, 16);
    EXPECT_EQ(w.format.extra_size, 0);
    EXPECT_EQ(w.data_size, 40u);
    // 12 bytes up to the end of "WAVE", 8 + 16 for fmt and 8 for the data header make 44, so the
    // source stands at the first sample.
    EXPECT_EQ(w.position, 44);
}

Bytes with_riff_size(Bytes b, uint32_t size) {
    set_le32(&b, 4, size);
    return b;
}

// The bound is strict. "WAVE" (4), a 16-byte fmt chunk with its header (24) and the data header
// (8) already take 36, so a size of 36 leaves nothing for samples.
TEST(WavReader, RiffSizeMustExceed36) {
    const Bytes file = wav_bytes(1, 8000, 8, data_of(4));
    EXPECT_EQ(walk(with_riff_size(file, 36)).result, WAV_NOT_PROPER);
    EXPECT_EQ(walk(with_riff_size(file, 37)).result, WAV_OK);
    EXPECT_EQ(walk(with_riff_size(file, 0)).result, WAV_NOT_PROPER);
    EXPECT_EQ(walk(with_riff_size(file, 0xFFFFFFFF)).result, WAV_OK);  // never compared with the file
}

// The tested lengths up to 18 are accepted, and fields the chunk does not reach stay 0; from 19 on
// the walk ends with a result of its own. At 17 only the low byte of extra_size arrives, giving
// 0x34 instead of 0x1234.
TEST(WavReader, FmtLengths) {
    const Bytes full = fmt_body(1, 22050, 8);
    struct Case {
        size_t length;
        WavResult result;
    } cases[] = {
        {14, WAV_OK}, {16, WAV_OK}, {17, WAV_OK}, {18, WAV_OK}, {19, WAV_EXTRA_FMT_DATA}, {40, WAV_EXTRA_FMT_DATA}};
    for (const Case& c : cases) {
        Bytes body = full;
        body.resize(c.length, 0);
        if (c.length >= 17) body[16] = 0x34;
        if (c.length >= 18) body[17] = 0x12;
        const Walk w = walk(wav_with_fmt(body, data_of(8)));
        EXPECT_EQ(w.result, c.result) << c.length;
        if (w.result != WAV_OK) continue;
        EXPECT_EQ(w.format.sample_rate, 22050u);
        EXPECT_EQ(w.format.bits_per_sample, c.length >= 16 ? 8 : 0) << c.length;  // 14 bytes: 0, read as 8-bit
        EXPECT_EQ(w.format.extra_size, c.length == 18 ? 0x1234 : (c.length == 17 ? 0x34 : 0)) << c.length;
        EXPECT_EQ(w.data_size, 8u);
    }
}

TEST(WavReader, OddFmtIsFollowedAtOnceByData) {
    Bytes body = fmt_body(1, 8000, 8);
    body.push_back(0);  // 17 bytes
    EXPECT_EQ(walk(wav_with_fmt(body, data_of(2))).result, WAV_OK);
    // A pad byte after the odd chunk stands where "data" should.
    Bytes padded;
    append_text(&padded, "RIFF");
    append_le32(&padded, 100);
    append_text(&padded, "WAVE");
    append_text(&padded, "fmt ");
    append_le32(&padded, 17);
    padded.insert(padded.end(), body.begin(), body.end());
    // The next identifier is now read as a zero byte followed by "dat", so it does not match.
    padded.push_back(0);
    append_text(&padded, "data");
    append_le32(&padded, 2);
    padded.push_back(0x80);
    padded.push_back(0x80);
    EXPECT_EQ(walk(padded).result, WAV_NOT_PROPER);
}

// RIFF header, a chunk of `skip_len` bytes named `id` before "WAVE", then fmt and data.
Bytes with_chunk_before_wave(uint32_t riff_size, uint32_t skip_len) {
    // riff_size is written as given and need not agree with the bytes that follow, so callers can
    // put it right at the limit of the room test.
    Bytes b;
    append_text(&b, "RIFF");
    append_le32(&b, riff_size);
    append_text(&b, "JUNK");
    append_le32(&b, skip_len);
    b.insert(b.end(), skip_len, 0xEE);
    const Bytes rest = wav_bytes(1, 11025, 8, data_of(6));
    b.insert(b.end(), rest.begin() + 8, rest.end());  // from "WAVE" on
    return b;
}

TEST(WavReader, ChunkBeforeWaveIsSkipped) {
    // The room test: riff_remaining must exceed the skipped length + 36.
    EXPECT_EQ(walk(with_chunk_before_wave(100, 4)).result, WAV_OK);
    // 41 exceeds 4 + 36 = 40 by one; 40 does not.
    EXPECT_EQ(walk(with_chunk_before_wave(41, 4)).result, WAV_OK);
    EXPECT_EQ(walk(with_chunk_before_wave(40, 4)).result, WAV_NOT_PROPER);
    const Walk w = walk(with_chunk_before_wave(100, 5));  // odd length: no pad byte skipped
    EXPECT_EQ(w.result, WAV_OK);
    EXPECT_EQ(w.data_size, 6u);
}

TEST(WavReader, HugeSkipLengthsEndTheWalk) {
    // A chunk length near 2^32 neither wraps the room test nor loops.
    EXPECT_EQ(walk(with_chunk_before_wave(0xFFFFFFFF, 0)).result, WAV_OK);
    Bytes b;
    append_text(&b, "RIFF");
    append_le32(&b, 0xFFFFFFFF);
    append_text(&b, "JUNK");
    // Added in 32 bits, 0xFFFFFFF0 + 36 would wrap to 20 and seem to fit the room.
    append_le32(&b, 0xFFFFFFF0);
    EXPECT_EQ(walk(b).result, WAV_NOT_PROPER);
    // Four empty chunks, each lowering the room by 8: the fourth needs more than 36 left.
    auto four_chunks = [](uint32_t riff_size) {
        Bytes many;
        append_text(&many, "RIFF");
        append_le32(&many, riff_size);
        for (int i = 0; i < 4; ++i) {
            append_text(&many, "JUNK");
            append_le32(&many, 0);
        }
        const Bytes rest = wav_bytes(1, 11025, 8, data_of(6));
        many.insert(many.end(), rest.begin() + 8, rest.end());
        return many;
    };
    // Three chunks lower 61 to 37, which still passes for the fourth, while 60 drops to 36 and
    // fails. The room is tested before a skip and not again at "WAVE": the fourth chunk leaves
    // only 29, and the file is accepted.
    EXPECT_EQ(walk(four_chunks(61)).result, WAV_OK);
    EXPECT_EQ(walk(four_chunks(60)).result, WAV_NOT_PROPER);
}

// What skip returns decides, not the bytes behind it: the first file is whole and would pass
// otherwise. The last case shows that fmt and data are reached by reads alone.
TEST(WavReader, ASkipThatFailsIsNotProper) {
    const auto refuse = [](void*, uint32_t) { return false; };  // as a seek on a pipe
    struct Case {
        Bytes file;
        WavResult result;
    } cases[] = {
        {with_chunk_before_wave(100, 4), WAV_NOT_PROPER},  // WAV_OK when the skip succeeds
        {with_chunk_before_wave(100, 0), WAV_NOT_PROPER},  // even a skip of no bytes is asked for
        {wav_bytes(1, 8000, 8, data_of(4)), WAV_OK},       // nothing before "WAVE": no skip
    };
    for (const Case& c : cases) {
        MemoryBytes memory;
        ByteSource source = source_of(c.file, &memory);
        source.skip = refuse;
        WaveFormat format;
        uint32_t data_size = 0;
        EXPECT_EQ(read_wav_header(source, &format, &data_size), c.result) << c.file.size();
    }
}

// Unknown chunks are skipped only ahead of "WAVE". After it fmt must come first, with data
// directly behind, so even the common LIST and fact chunks end the walk. The RIFF size of 200
// keeps the size limit from being the cause.
TEST(WavReader, ChunksBetweenAreNotProper) {
    const Bytes fmt = fmt_body(1, 8000, 8);
    Bytes list_between;
    append_text(&list_between, "RIFF");
    append_le32(&list_between, 200);
    append_text(&list_between, "WAVE");
    append_text(&list_between, "fmt ");
    append_le32(&list_between, 16);
    list_between.insert(list_between.end(), fmt.begin(), fmt.end());
    append_text(&list_between, "LIST");
    append_le32(&list_between, 4);
    append_text(&list_between, "INFO");
    append_text(&list_between, "data");
    append_le32(&list_between, 0);
    EXPECT_EQ(walk(list_between).result, WAV_NOT_PROPER);

    Bytes fact_first;
    append_text(&fact_first, "RIFF");
    append_le32(&fact_first, 200);
    append_text(&fact_first, "WAVE");
    append_text(&fact_first, "fact");
    append_le32(&fact_first, 4);
    append_le32(&fact_first, 0);
    EXPECT_EQ(walk(fact_first).result, WAV_NOT_PROPER);
}

TEST(WavReader, IdentifiersMatchExactly) {
    const Bytes good = wav_bytes(1, 8000, 8, data_of(4));
    // The identifiers stand at offsets 0, 8, 12 and 36; letter case and the trailing space of "fmt
    // " both count.
    const struct {
        size_t offset;
        const char* id;
    } cases[] = {{0, "riff"}, {0, "RIFX"}, {8, "wave"}, {12, "FMT "}, {12, "fmt\0"}, {36, "DATA"}, {36, "dat "}};
    for (const auto& c : cases) {
        Bytes b = good;
        // Copying by count carries the zero byte of "fmt\0" along, where a string copy would stop
        // before replacing the space.
        std::copy(c.id, c.id + 4, b.begin() + static_cast<long>(c.offset));
        EXPECT_EQ(walk(b).result, WAV_NOT_PROPER) << c.id;
    }
}

// A read that delivers nothing leaves the previous length standing, first the RIFF size, then the
// fmt length. Clearing the length between reads would change the results at cuts 16 and 40. Cuts
// 36 to 39 fail because "data" itself is incomplete.
TEST(WavReader, TruncatedAtEveryHeaderOffset) {
    const Bytes file = wav_bytes(1, 8000, 8, data_of(4));
    for (size_t cut = 0; cut <= 44; ++cut) {
        const Bytes prefix(file.begin(), file.begin() + static_cast<long>(cut));
        const Walk w = walk(prefix);
        WavResult expected = WAV_NOT_PROPER;
        if (cut == 16) expected = WAV_EXTRA_FMT_DATA;  // "fmt " alone keeps the RIFF size as its length
        if (cut >= 40) expected = WAV_OK;              // "data" alone keeps the fmt length as data_size
        EXPECT_EQ(w.result, expected) << "cut at " << cut;
        if (cut == 40) {
            EXPECT_EQ(w.data_size, 16u);
        }
        // The fmt length 16 is held as the bytes 10 00 00 00; the one byte 04 that arrives
        // replaces the first of them, which gives 4.
        if (cut == 41) {
            EXPECT_EQ(w.data_size, 4u);  // one new byte over the fmt length's bytes
        }
    }
}

TEST(WavReader, DataLargerThanTheFileIsAccepted) {
    Bytes file = wav_bytes(1, 8000, 8, data_of(4));
    // Offset 40 holds the data length. The walk reports it as it stands; load_data fills with
    // silence what the file does not deliver.
    set_le32(&file, 40, 0xFFFFFFFF);
    const Walk w = walk(file);
    EXPECT_EQ(w.result, WAV_OK);
    EXPECT_EQ(w.data_size, 0xFFFFFFFFu);
}

// Unusual fields are passed on unchanged, so code that uses the format has to cope with them:
// count_frames takes the bytes of a frame when block_align is 0, and the layout treats 7 channels
// as two samples.
TEST(WavReader, FormatFieldsAreNotExamined) {
    Bytes body = fmt_body(7, 0, 32, 0);
    body[0] = 0xFE;  // an unknown format tag
    body[1] = 0xFF;
    body[12] = 0;  // block_align 0
    body[13] = 0;
    const Walk w = walk(wav_with_fmt(body, data_of(3)));
    ASSERT_EQ(w.result, WAV_OK);
    EXPECT_EQ(w.format.format_tag, 0xFFFE);
    EXPECT_EQ(w.format.channels, 7);
    EXPECT_EQ(w.format.block_align, 0);
}

}  // namespace
