#include "shell/output_guard.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <direct.h>
#else
#include <sys/stat.h>
#include <unistd.h>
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

const Bytes TAPE = wav_bytes(1, 8000, 8, Bytes(64, 0x80));

// Every container of the table is known by the first bytes its programs write, and each by its
// own entry; what only looks like one is not.
TEST(AudioSignature, EachContainerByItsFirstBytes) {
    for (const AudioFile& f : audio_files(TAPE)) {
        if (f.container == "RIFF, a JUNK chunk, WAVE") continue;  // known by the reader's walk
        const char* found = audio_container(f.bytes.data(), f.bytes.size());
        ASSERT_NE(found, nullptr) << f.container;
        EXPECT_EQ(found, f.container);
    }
    const struct {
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
        {std::string("FORM\0\0\0\0ILBM", 12), false},  // a picture, not a sound
        {std::string("fLaC", 4), true},
        {std::string("fLa", 3), false},
        {std::string("flac", 4), false},
        {std::string("\xff\xf1\x50\x80", 4), true},   // AAC in ADTS frames: a frame's sync too
        {std::string("\xff\xd8\xff\xe0", 4), false},  // a JPEG picture: only 8 bits of sync
        {std::string("\xff", 1), false},
        {std::string(256, 0x55), false},  // a CAS image
        {std::string(64, '\0'), false},   // a 500-baud one
        {"", false},
    };
    for (const auto& c : cases) {
        const Bytes b = bytes_of(c.head);
        EXPECT_EQ(audio_container(b.data(), b.size()) != nullptr, c.recording) << c.head;
    }
}

TEST(AudioSignature, WavNames) {
    for (const char* name : {"a.wav", "a.WAV", "a.Wav", "dir/b.wAv", ".wav"}) EXPECT_TRUE(has_wav_name(name)) << name;
    for (const char* name : {"a.wave", "a.wav.cas", "awav", "wav", "a.wa", ""})
        EXPECT_FALSE(has_wav_name(name)) << name;
}

TEST(IsRecording, FilesOnDisk) {
    TempDir dir;
    const struct {
        const char* name;
        Bytes bytes;
        bool recording;
    } cases[] = {
        {"rec.cas", bytes_of(std::string("RIFF\0\0\0\0WAVEjunk", 16)), true},
        {"image.wav", Bytes(300, 0x55), true},  // by its name
        {"image.WAV", Bytes(300, 0x55), true},
        {"image.cas", Bytes(300, 0x55), false},
        {"short.cas", bytes_of("RIF"), false},
        {"empty.cas", Bytes(), false},
        {"empty.wav", Bytes(), true},
        // The reader's walk: chunks before WAVE, however many and long.
        {"junk.cas", with_chunk_before_wave(TAPE, 5000), true},
        {"two-chunks.cas", with_chunk_before_wave(with_chunk_before_wave(TAPE, 3), 70000), true},
        // A RIFF file of another form, its chunk sizes as the reader's walk finds them.
        {"avi.cas", bytes_of(std::string("RIFF\x40\0\0\0AVI LIST\x04\0\0\0hdrl", 24)), false},
        {"no-wave.cas", with_chunk_before_wave(bytes_of(std::string("RIFF\x40\0\0\0AVI ", 12)), 8), false},
    };
    for (const auto& c : cases) write_file(dir.file(c.name), c.bytes);
    for (const AudioFile& f : audio_files(TAPE)) write_file(dir.file(f.container + ".cas"), f.bytes);
    for (const auto& c : cases) EXPECT_EQ(is_recording(dir.file(c.name)), c.recording) << c.name;
    for (const AudioFile& f : audio_files(TAPE))
        EXPECT_TRUE(is_recording(dir.file(f.container + ".cas"))) << f.container;
    ASSERT_TRUE(make_folder(dir.file("folder.wav")));
    EXPECT_FALSE(is_recording(dir.file("folder.wav")));
    EXPECT_FALSE(is_recording(dir.file("missing.wav")));
    EXPECT_FALSE(is_recording(dir.file("folder.wav/")));
}

#ifndef _WIN32
// A link is judged by the file it leads to: its bytes and its name. A FIFO or a device is no
// recording, and the test does not wait on one (a FIFO without a writer would hold an open for
// reading for ever, and the test with it).
TEST(IsRecording, LinksFifosAndDevices) {
    TempDir dir;
    write_file(dir.file("j2.wav"), with_chunk_before_wave(TAPE, 4));
    write_file(dir.file("image.wav"), Bytes(300, 0x55));
    write_file(dir.file("image.cas"), Bytes(300, 0x55));
    write_file(dir.file("flac.bin"), audio_files(TAPE)[6].bytes);
    ASSERT_EQ(audio_files(TAPE)[6].container, "FLAC");
    ASSERT_EQ(symlink("j2.wav", dir.file("jl.cas").c_str()), 0);
    ASSERT_EQ(symlink("image.wav", dir.file("to-image.cas").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("flac.bin").c_str(), dir.file("to-flac.cas").c_str()), 0);
    ASSERT_EQ(symlink("jl.cas", dir.file("to-link.cas").c_str()), 0);
    ASSERT_EQ(symlink("image.cas", dir.file("plain.cas").c_str()), 0);
    ASSERT_EQ(symlink("gone.wav", dir.file("dangling.cas").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo.wav").c_str(), 0600), 0);
    ASSERT_EQ(symlink("fifo.wav", dir.file("to-fifo.cas").c_str()), 0);
    ASSERT_EQ(symlink("/dev/stdin", dir.file("stdin.wav").c_str()), 0);
    const struct {
        const char* name;
        bool recording;
    } cases[] = {
        {"jl.cas", true},      {"to-image.cas", true}, {"to-flac.cas", true},
        {"to-link.cas", true}, {"plain.cas", false},   {"dangling.cas", false},
        {"fifo.wav", false},   {"to-fifo.cas", false}, {"stdin.wav", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_recording(dir.file(c.name)), c.recording) << c.name;
    EXPECT_FALSE(is_recording("/dev/null"));
    EXPECT_FALSE(is_recording("/dev/tty"));
}
#endif

// The one recording korvel writes over is its own trace: its header and nothing but markers on its
// second channel. A stereo 8-bit recording of the same layout is not one.
TEST(IsKorvelTrace, ItsHeaderAndItsMarkers) {
    TempDir dir;
    Bytes stereo;  // 2 channels of 8 bits, as a trace, but a recording's samples on both
    for (int i = 0; i < 400; ++i) {
        stereo.push_back(static_cast<uint8_t>(128 + 60 * ((i / 10) % 2 ? 1 : -1)));
        stereo.push_back(static_cast<uint8_t>(128 + 50 * ((i / 10) % 2 ? -1 : 1)));
    }
    Bytes one_sample_off = korvel_trace(300);
    one_sample_off[46 + 2 * 250 + 1] = 0x81;  // not a marker
    Bytes cut = korvel_trace(10);
    cut.resize(40);  // shorter than the header
    Bytes fmt_16 = korvel_trace(300);
    fmt_16[16] = 16;  // a fmt block of 16 bytes: not korvel's header
    const struct {
        const char* name;
        Bytes bytes;
        bool trace;
    } cases[] = {
        {"trace.wav", korvel_trace(300), true},
        {"long.wav", korvel_trace(100000), true},  // markers looked at in its first 64 KiB
        {"empty.wav", korvel_trace(0), true},
        {"stereo.wav", wav_with_fmt(fmt_body(2, 44100, 8), stereo), false},
        {"off.wav", one_sample_off, false},
        {"fmt16.wav", fmt_16, false},
        {"short.wav", cut, false},
        {"tape.wav", TAPE, false},
    };
    for (const auto& c : cases) {
        write_file(dir.file(c.name), c.bytes);
        EXPECT_EQ(is_korvel_trace(dir.file(c.name)), c.trace) << c.name;
    }
    EXPECT_FALSE(is_korvel_trace(dir.file("missing.wav")));
    ASSERT_TRUE(make_folder(dir.file("folder.wav")));
    EXPECT_FALSE(is_korvel_trace(dir.file("folder.wav")));
}

}  // namespace
