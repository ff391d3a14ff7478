/*
 * Checks the byte source over memory through its read and skip calls: reads hand back bytes in
 * order and report how many they delivered, and skips move the same position without touching the
 * data. The position lives in the MemoryBytes beside the source, so a test can inspect it or set
 * it directly. Running out is not an error here: reads deliver zero bytes and skips still succeed.
 */
#include "input/byte_source.h"

#include <gtest/gtest.h>

#include "test_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

Bytes read_some(const ByteSource& source, size_t count, size_t* got) {
    // The 0xEE fill marks bytes the read did not write, so a short read shows in the result.
    Bytes dest(count, 0xEE);
    *got = source.read(source.user_data, dest.data(), count);
    return dest;
}

TEST(MemorySource, ReadsInOrderThenDeliversNothing) {
    const Bytes bytes = {1, 2, 3, 4, 5};
    MemoryBytes memory;
    const ByteSource source = source_of(bytes, &memory);
    size_t got = 0;
    EXPECT_EQ(read_some(source, 2, &got), (Bytes{1, 2}));
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(read_some(source, 0, &got), Bytes());
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(read_some(source, 4, &got), (Bytes{3, 4, 5, 0xEE})) << "a short read leaves the rest alone";
    EXPECT_EQ(got, 3u);
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(read_some(source, 3, &got), (Bytes{0xEE, 0xEE, 0xEE}));
        EXPECT_EQ(got, 0u);
    }
    EXPECT_EQ(memory.position, 5u);
}

TEST(MemorySource, SkipsMayGoPastTheEnd) {
    const Bytes bytes = {1, 2, 3, 4, 5, 6};
    MemoryBytes memory;
    const ByteSource source = source_of(bytes, &memory);
    size_t got = 0;
    EXPECT_TRUE(source.skip(source.user_data, 0));
    EXPECT_TRUE(source.skip(source.user_data, 4));
    EXPECT_EQ(read_some(source, 1, &got), Bytes{5});
    EXPECT_TRUE(source.skip(source.user_data, 0xFFFFFFFF));
    EXPECT_EQ(memory.position, 5u + 0xFFFFFFFFull);
    EXPECT_EQ(read_some(source, 2, &got), (Bytes{0xEE, 0xEE}));
    EXPECT_EQ(got, 0u);
    // Skips without end never wrap round to the bytes again.
    memory.position = UINT64_MAX - 3;
    // Without a clamp, UINT64_MAX - 3 + 0xFFFFFFFF would wrap to 0xFFFFFFFB.
    EXPECT_TRUE(source.skip(source.user_data, 0xFFFFFFFF));
    EXPECT_EQ(memory.position, UINT64_MAX);
    EXPECT_EQ(read_some(source, 1, &got), Bytes{0xEE});
    EXPECT_EQ(got, 0u);
}

}  // namespace
