// The outputs under faults, on the built program: a disk that fills up and a file-size limit
// (ulimit -f) leave an earlier CAS file and debug.wav as they were and no temporary behind; a
// stop before any file is touched ends the run with the signal's own status; a recording from a
// FIFO, given at once or slowly, gives what the same recording gives from a file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_program.h"
#include "e2e/tmpfs.h"
#include "tapesynth.h"
#include "test_support.h"

using namespace korvel_test;

namespace {

std::string error_box(const std::string& text) { return console_box("korvel Error", text); }

Bytes tape_of(size_t data_bytes, uint32_t rate) {
    tapesynth::Program p;
    for (size_t i = 0; i < data_bytes; ++i) p.data.push_back(static_cast<uint8_t>(i * 7 + 3));
    p.leader_bytes = 256;
    tapesynth::Options o;
    o.sample_rate = rate;
    return tapesynth::synthesize_wav({p}, o);
}

// ---------------------------------------------------------------------------------------------
// No room for the outputs

enum Room { FILE_SIZE_LIMIT, SMALL_TMPFS };

constexpr unsigned long long ROOM_BYTES = 48 << 10;

// The three ways the room runs out, in a folder with an earlier t.cas and debug.wav: the image
// alone, the trace alone, both. The recording lies outside the folder.
void expect_earlier_files_survive(Room room) {
    const Bytes big = tape_of(100000, 8000);   // an image of about 100 KB
    const Bytes small = tape_of(2000, 22050);  // an image of 2 KB, a trace of about 470 KB
    TempDir outside;
    write_file(outside.file("big.wav"), big);
    write_file(outside.file("small.wav"), small);
    TempDir dir;
    const std::string folder = dir.file("out");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    RunLimits limits;
    Mount tmpfs(folder, room == SMALL_TMPFS ? ROOM_BYTES : 0);
    if (room == SMALL_TMPFS && !tmpfs.mounted()) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root and a system that lets it): "
                     << strerror(tmpfs.error());
    }
    if (room == FILE_SIZE_LIMIT) limits.file_size = ROOM_BYTES;
    struct Case {
        const char* recording;
        bool debug;
        int exit_code;
        bool cas_written;  // t.cas holds the new image; else the earlier one
    };
    const Case cases[] = {
        {"big.wav", false, 3, false},
        {"small.wav", true, 0, true},  // a trace that does not fit is skipped
        {"big.wav", true, 3, false},
    };
    const Bytes earlier_cas = {'o', 'l', 'd', 'c', 'a', 's'};
    const Bytes earlier_trace = korvel_trace(100);
    for (const Case& c : cases) {
        const std::string what = std::string(c.recording) + (c.debug ? " -d" : "");
        write_file(folder + "/t.cas", earlier_cas);
        write_file(folder + "/debug.wav", earlier_trace);
        std::vector<std::string> args = {outside.file(c.recording), "t"};
        if (c.debug) args.insert(args.begin(), "-d");
        const ProgramRun r = run_built_korvel(folder, args, limits);
        EXPECT_EQ(r.signal, 0) << what;
        EXPECT_EQ(r.exit_code, c.exit_code) << what << r.err;
        if (c.exit_code == 3) {
            EXPECT_EQ(r.err, error_box("Cannot write t.cas!")) << what;
            EXPECT_EQ(r.out, "") << what;
        } else {
            EXPECT_EQ(r.err, "") << what;
            EXPECT_EQ(r.out.rfind("korvel finished\nConversion complete\n", 0), 0u) << what << r.out;
            if (c.debug) {
                const std::string said =
                    "\nNo debug.wav was written: writing it failed (a full disk or a file size "
                    "limit); an earlier one stays as it was.\n"
                    "korvel-list --rescue --extract FOLDER " +
                    outside.file(c.recording) + " may recover it\n";
                EXPECT_EQ(r.out.size() >= said.size() ? r.out.substr(r.out.size() - said.size()) : r.out, said) << what;
            }
        }
        if (c.cas_written) {
            const Bytes cas = read_file(folder + "/t.cas");
            EXPECT_EQ(cas.size(), 257u + 2000u) << what;
        } else {
            EXPECT_EQ(read_file(folder + "/t.cas"), earlier_cas) << what;
        }
        EXPECT_EQ(read_file(folder + "/debug.wav"), earlier_trace) << what;
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"debug.wav", "t.cas"})) << what;
    }
}

// ulimit -f: the write over the limit fails as on a full disk instead of the process being killed.
TEST(NoRoom, FileSizeLimit) { expect_earlier_files_survive(FILE_SIZE_LIMIT); }

TEST(NoRoom, FullFilesystem) { expect_earlier_files_survive(SMALL_TMPFS); }

// ---------------------------------------------------------------------------------------------
// Recordings from a FIFO

enum Feed { FROM_FILE, FIFO_AT_ONCE, FIFO_SLOWLY };

// Writes `bytes` into the FIFO at `path` once a reader has opened it: at once, or in pieces of
// 4 KiB with a pause after each. Gives up when nobody opens it within ten seconds.
void feed_fifo(const std::string& path, const Bytes& bytes, bool slowly) {
    int fd = -1;
    for (int tries = 0; tries < 10000 && fd < 0; ++tries) {
        fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (fd < 0) return;
    fcntl(fd, F_SETFL, 0);
    signal(SIGPIPE, SIG_IGN);  // a reader that stops early ends the feeding
    const size_t step = slowly ? 4096 : bytes.size();
    for (size_t at = 0; at < bytes.size(); at += step) {
        const size_t n = std::min(step, bytes.size() - at);
        if (write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
        if (slowly) std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    close(fd);
}

struct Converted {
    ProgramRun run;
    Bytes cas;
    bool has_cas = false;
};

Converted convert(const Bytes& recording, Feed feed) {
    TempDir dir;
    Converted c;
    std::thread feeder;
    if (feed == FROM_FILE) {
        write_file(dir.file("in.wav"), recording);
    } else {
        if (mkfifo(dir.file("in.wav").c_str(), 0600) != 0) return c;
        feeder = std::thread(feed_fifo, dir.file("in.wav"), recording, feed == FIFO_SLOWLY);
    }
    c.run = run_built_korvel(dir.path(), {"in"});
    if (feeder.joinable()) feeder.join();
    c.has_cas = file_exists(dir.file("in.cas"));
    if (c.has_cas) c.cas = read_file(dir.file("in.cas"));
    return c;
}

TEST(StreamInput, FifoGivesWhatTheFileGives) {
    // RIFF, a JUNK chunk of 2 bytes, WAVE, fmt, a data chunk of 0 bytes: 54 bytes in all.
    const Bytes empty_data = with_chunk_before_wave(wav_bytes(1, 8000, 8, Bytes()), 2);
    ASSERT_EQ(empty_data.size(), 54u);
    const Bytes tape = tape_of(3000, 22050);
    const Bytes after_chunk = with_chunk_before_wave(tape, 5001);
    struct Case {
        const char* what;
        Bytes recording;
        int exit_code;
    };
    const Case cases[] = {
        {"54 bytes", empty_data, 5},
        {"tape", tape, 0},
        {"tape after a chunk", after_chunk, 0},
        {"cut in the chunk", Bytes(after_chunk.begin(), after_chunk.begin() + 3000), 2},
    };
    for (const Case& c : cases) {
        const Converted file = convert(c.recording, FROM_FILE);
        EXPECT_EQ(file.run.exit_code, c.exit_code) << c.what << file.run.err;
        for (Feed feed : {FIFO_AT_ONCE, FIFO_SLOWLY}) {
            const std::string what = std::string(c.what) + (feed == FIFO_SLOWLY ? ", slowly" : ", at once");
            const Converted fifo = convert(c.recording, feed);
            EXPECT_EQ(fifo.run.exit_code, file.run.exit_code) << what;
            EXPECT_EQ(fifo.run.out, file.run.out) << what;
            EXPECT_EQ(fifo.run.err, file.run.err) << what;
            EXPECT_EQ(fifo.has_cas, file.has_cas) << what;
            EXPECT_EQ(fifo.cas, file.cas) << what;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Stops

// A stop while the recording is still being read, before any output is touched: the process ends
// by the signal, as it would have without korvel's handler, and the folder is as it was.
TEST(Stops, BeforeAnyFileEndsByTheSignal) {
    const Bytes tape = tape_of(3000, 22050);
    for (int stop : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir dir;
        write_file(dir.file("in.cas"), Bytes{'o', 'l', 'd'});
        ASSERT_EQ(mkfifo(dir.file("in.wav").c_str(), 0600), 0);
        // The feeder gives the header and a little data, then holds the FIFO open until the run is
        // over: the program waits for the rest of the data.
        int fd = -1;
        RunLimits limits;
        limits.while_running = [&](int pid) {
            for (int tries = 0; tries < 10000 && fd < 0; ++tries) {
                fd = open(dir.file("in.wav").c_str(), O_WRONLY | O_NONBLOCK);
                if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (fd >= 0) {
                const ssize_t n = write(fd, tape.data(), 4096);
                (void)n;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            kill(pid, stop);
        };
        const ProgramRun r = run_built_korvel(dir.path(), {"-d", "in"}, limits);
        if (fd >= 0) close(fd);
        EXPECT_EQ(r.signal, stop);
        EXPECT_EQ(r.out, "") << stop;
        EXPECT_EQ(r.err, "") << stop;
        EXPECT_EQ(read_file(dir.file("in.cas")), (Bytes{'o', 'l', 'd'})) << stop;
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in.cas", "in.wav"})) << stop;
    }
}

}  // namespace
