#include "output/cas_file.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "test_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

// What a stream holds from its start.
Bytes contents_of(FILE* file) {
    fflush(file);
    rewind(file);
    Bytes bytes;
    for (int c = fgetc(file); c != EOF; c = fgetc(file)) bytes.push_back(static_cast<uint8_t>(c));
    return bytes;
}

// A file to write and read back, in a folder of the test's own (tmpfile() can fail where several
// test processes run at once, as under Wine).
FILE* scratch_file(const TempDir& dir, const char* name) { return fopen(dir.file(name).c_str(), "w+b"); }

TEST(CasFile, HoldsExactlyTheImage) {
    TempDir dir;
    unsigned char storage[300];
    CasImage image;
    image.storage = storage;
    begin_program(&image);
    append_byte(&image, 0x42);
    FILE* out = scratch_file(dir, "one.cas");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(write_cas_file(image, out));
    Bytes expected = cas_leader();
    expected.push_back(0x42);
    EXPECT_EQ(contents_of(out), expected);
    fclose(out);

    CasImage empty;
    empty.storage = storage;
    out = scratch_file(dir, "empty.cas");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(write_cas_file(empty, out));
    EXPECT_TRUE(contents_of(out).empty());
    fclose(out);
}

// The check is asked before every piece and once before the flush; a "no" ends the write there.
TEST(CasFile, WrittenInPiecesThatACheckCanStop) {
    struct Case {
        size_t size;
        int stop_at;     // the check that says no; 0: none does
        int checks;      // the checks asked
        size_t written;  // the bytes in the file afterwards
        bool result;
    };
    const size_t piece = WRITE_PIECE_BYTES;
    const Case cases[] = {
        {0, 0, 1, 0, true},
        {10, 0, 2, 10, true},
        {piece, 0, 2, piece, true},
        {piece + 1, 0, 3, piece + 1, true},
        {2 * piece + 7, 2, 2, piece, false},
        {2 * piece + 7, 1, 1, 0, false},
        {2 * piece + 7, 4, 4, 2 * piece + 7, false},  // stopped after the last piece, before the flush
    };
    for (const Case& c : cases) {
        struct Counter {
            int asked = 0;
            int stop_at = 0;
        } counter;
        counter.stop_at = c.stop_at;
        WriteCheck check;
        check.user_data = &counter;
        check.go_on = [](void* user_data) {
            Counter* n = static_cast<Counter*>(user_data);
            return ++n->asked != n->stop_at;
        };
        const Bytes bytes(c.size, 0x55);
        TempDir dir;
        FILE* out = scratch_file(dir, "pieces.cas");
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(write_pieces(out, bytes.data(), bytes.size(), check), c.result) << c.size << " " << c.stop_at;
        EXPECT_EQ(counter.asked, c.checks) << c.size << " " << c.stop_at;
        EXPECT_EQ(contents_of(out).size(), c.written) << c.size << " " << c.stop_at;
        fclose(out);
    }
}

TEST(CasFile, Failures) {
#ifndef _WIN32
    // A full disk: the image does not reach the file, which is not a success.
    if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    unsigned char storage[300];
    CasImage image;
    image.storage = storage;
    begin_program(&image);
    FILE* out = fopen("/dev/full", "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(write_cas_file(image, out));
    fclose(out);
#else
    GTEST_SKIP() << "no full device on Windows";
#endif
}

}  // namespace
