/*
 * Checks how a WAV recording is recognised by its leading bytes, first on byte strings in memory
 * and then on files in a temporary folder. A recording needs RIFF or RF64 at the start and WAVE at
 * offset 8, so 12 bytes at least. Whatever cannot be read as a file counts as no recording.
 */
#include "shell/output_guard.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <direct.h>
#else
#include <sys/stat.h>
#endif

#include "test_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

bool make_folder(const std::string& path) {
#ifdef _WIN32
    return _mkdir(path.c_str()) == 0;
#else
    return mkdir(path.c_str(), 0755) == 0;
#endif
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(WavSignature, ContainerAndFormType) {
    const struct {
        // Built with explicit lengths, because a string made from the bare literal would end at
        // the first zero byte.
        std::string head;
        bool recording;
    } cases[] = {
        {std::string("RIFF\x24\x08\0\0WAVE", 12), true},
        {std::string("RF64\xff\xff\xff\xffWAVEds64", 16), true},
        {std::string("RIFF\0\0\0\0WAVEfmt ", 16), true},
        {std::string("RIFF\0\0\0\0AVI ", 12), false},
        {std::string("riff\0\0\0\0WAVE", 12), false},  // letter case counts
        {std::string("RIFF\0\0\0\0wave", 12), false},
        {std::string("RIFX\0\0\0\0WAVE", 12), false},
        {std::string("RIFF\0\0\0\0WAV", 11), false},  // too short to tell
        {std::string("WAVERIFFWAVE", 12), false},
        {std::string(256, 0x55), false},  // a CAS image
        {"", false},
    };
    for (const auto& c : cases) {
        const Bytes b = bytes_of(c.head);
        EXPECT_EQ(is_wav_signature(b.data(), b.size()), c.recording) << c.head;
    }
}

TEST(WavSignature, FilesOnDisk) {
    TempDir dir;
    // Names and contents are crossed on purpose: the bytes decide, not the extension.
    write_file(dir.file("rec.cas"), bytes_of(std::string("RIFF\0\0\0\0WAVEjunk", 16)));
    write_file(dir.file("image.wav"), Bytes(300, 0x55));
    // Must succeed, or the folder check below would pass merely because the path is missing.
    ASSERT_TRUE(make_folder(dir.file("folder.wav")));
    EXPECT_TRUE(holds_wav_recording(dir.file("rec.cas")));
    EXPECT_FALSE(holds_wav_recording(dir.file("image.wav")));
    EXPECT_FALSE(holds_wav_recording(dir.file("folder.wav")));
    EXPECT_FALSE(holds_wav_recording(dir.file("missing.wav")));
}

}  // namespace
