#include "output/cas_file.h"

#include <gtest/gtest.h>

#include "test_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

TEST(CasFile, HoldsExactlyTheImageAndTruncates) {
    TempDir dir;
    const std::string path = dir.file("out.cas");
    write_file(path, Bytes(5000, 0xEE));  // an older, longer file
    unsigned char storage[300];
    CasImage image;
    image.storage = storage;
    begin_program(&image);
    append_byte(&image, 0x42);
    EXPECT_EQ(write_cas_file(image, path), CAS_WRITTEN);
    Bytes expected = cas_leader();
    expected.push_back(0x42);
    EXPECT_EQ(read_file(path), expected);

    CasImage empty;
    empty.storage = storage;
    EXPECT_EQ(write_cas_file(empty, path), CAS_WRITTEN);
    EXPECT_TRUE(read_file(path).empty());
    EXPECT_TRUE(file_exists(path));
}

TEST(CasFile, Failures) {
    TempDir dir;
    unsigned char storage[300];
    CasImage image;
    image.storage = storage;
    begin_program(&image);
    EXPECT_EQ(write_cas_file(image, dir.file("missing/out.cas")), CAS_NOT_CREATED);
    EXPECT_FALSE(file_exists(dir.file("missing")));
#ifndef _WIN32
    // A full disk: the image does not reach the file, which is not a success.
    if (file_exists("/dev/full")) {
        EXPECT_EQ(write_cas_file(image, "/dev/full"), CAS_NOT_WRITTEN);
    }
#endif
}

}  // namespace
