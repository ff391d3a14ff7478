#include "shell/output_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <vector>

#include "test_support.h"

using namespace korvel;
using namespace korvel_test;

namespace {

// Until it is finished the output is a temporary beside the final name, which keeps what it held;
// finished, it is the final name; abandoned, it is gone.
TEST(OutputFile, FinishedReplacesAbandonedLeavesTheEarlier) {
    const Bytes earlier = {'o', 'l', 'd'};
    const Bytes written = {'n', 'e', 'w', '!'};
    for (bool had_earlier : {false, true}) {
        for (bool finish : {false, true}) {
            const std::string what =
                std::string(had_earlier ? "earlier, " : "none, ") + (finish ? "finished" : "abandoned");
            TempDir dir;
            const std::string path = dir.file("out.cas");
            if (had_earlier) write_file(path, earlier);
            OutputFile output;
            ASSERT_TRUE(open_output(path, &output)) << what;
            ASSERT_NE(output.file, nullptr);
            ASSERT_EQ(fwrite(written.data(), 1, written.size(), output.file), written.size());
            fflush(output.file);
            const std::vector<std::string> during = names_in(dir.path());
            ASSERT_EQ(during.size(), had_earlier ? 2u : 1u) << what;
            EXPECT_EQ(during[0].rfind(".out.cas.korvel-", 0), 0u) << during[0];
            EXPECT_EQ(during[0].size(), std::string(".out.cas.korvel-").size() + 6) << during[0];
            if (had_earlier) {
                EXPECT_EQ(read_file(path), earlier) << what;
            }
            if (finish) {
                EXPECT_TRUE(finish_output(&output)) << what;
            } else {
                abandon_output(&output);
            }
            EXPECT_EQ(output.file, nullptr);
            const bool exists = finish || had_earlier;
            EXPECT_EQ(names_in(dir.path()), exists ? std::vector<std::string>{"out.cas"} : std::vector<std::string>{})
                << what;
            if (exists) {
                EXPECT_EQ(read_file(path), finish ? written : earlier) << what;
            }
        }
    }
}

TEST(OutputFile, NotCreatedWhereAPlainOpenFails) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("folder.cas"));
    for (const char* name : {"missing/out.cas", "folder.cas", "missing/"}) {
        OutputFile output;
        EXPECT_FALSE(open_output(dir.file(name), &output)) << name;
        EXPECT_EQ(output.file, nullptr) << name;
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"folder.cas"});
}

#ifndef _WIN32
// A new file gets what umask leaves of 0666, as fopen gives it; a replaced file keeps its own
// permissions; a file that may not be written is not replaced.
TEST(OutputFile, PermissionsOfAPlainOpen) {
    TempDir dir;
    const mode_t old_mask = umask(027);
    const std::string path = dir.file("out.cas");
    struct Case {
        int earlier_mode;  // -1: none
        bool opens;
        mode_t mode;  // afterwards
    };
    const Case cases[] = {{-1, true, 0640}, {0604, true, 0604}, {0755, true, 0755}, {0444, false, 0444}};
    for (const Case& c : cases) {
        std::filesystem::remove(path);
        if (c.earlier_mode >= 0) {
            write_file(path, Bytes{1});
            chmod(path.c_str(), static_cast<mode_t>(c.earlier_mode));
        }
        OutputFile output;
        const bool opened = open_output(path, &output);
        // Root may write any file; the refusal of a read-only one is only seen by others.
        if (c.earlier_mode == 0444 && geteuid() == 0) {
            if (opened) abandon_output(&output);
            continue;
        }
        EXPECT_EQ(opened, c.opens) << c.earlier_mode;
        if (opened) {
            EXPECT_TRUE(finish_output(&output));
        }
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode) << c.earlier_mode;
    }
    umask(old_mask);
}

// A symbolic link is followed, as a plain open follows it: the file it leads to is replaced, in its
// own folder, and the link stays. A device is written in place.
TEST(OutputFile, LinksAreFollowedDevicesWrittenInPlace) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    write_file(dir.file("sub/real.cas"), Bytes{'o', 'l', 'd'});
    ASSERT_EQ(symlink("sub/real.cas", dir.file("link.cas").c_str()), 0);
    ASSERT_EQ(symlink("sub/new.cas", dir.file("dangling.cas").c_str()), 0);
    for (const char* name : {"link.cas", "dangling.cas"}) {
        OutputFile output;
        ASSERT_TRUE(open_output(dir.file(name), &output)) << name;
        EXPECT_EQ(output.temp_path.rfind(dir.file("sub/."), 0), 0u) << output.temp_path;
        fputs("new", output.file);
        EXPECT_TRUE(finish_output(&output)) << name;
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file(name))) << name;
        EXPECT_EQ(read_file(dir.file(name)), (Bytes{'n', 'e', 'w'})) << name;
    }
    EXPECT_EQ(names_in(dir.file("sub")), (std::vector<std::string>{"new.cas", "real.cas"}));

    OutputFile device;
    ASSERT_TRUE(open_output("/dev/null", &device));
    EXPECT_TRUE(device.temp_path.empty());
    EXPECT_TRUE(finish_output(&device));
}

// A FIFO that something reads is written in place; one that nothing reads is no output, at once.
TEST(OutputFile, AFifoWithoutAReaderIsNotOpened) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("out.cas").c_str(), 0600), 0);
    OutputFile output;
    EXPECT_FALSE(open_output(dir.file("out.cas"), &output));
    EXPECT_EQ(output.file, nullptr);
    const int reader = open(dir.file("out.cas").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(open_output(dir.file("out.cas"), &output));
    EXPECT_TRUE(output.temp_path.empty());
    fputs("new", output.file);
    EXPECT_TRUE(finish_output(&output));
    char got[8] = {0};
    EXPECT_EQ(read(reader, got, sizeof got), 3);
    EXPECT_STREQ(got, "new");
    close(reader);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.cas"});
}
#endif

// A file that must be new: made through a temporary in its own folder and moved to its name only
// while nothing has it. Whatever is there first (a file, a folder, a link, one that leads nowhere)
// or comes while it is written stays as it is, and no temporary is left.
TEST(OutputFile, ANewFileNeverReplacesOne) {
    const Bytes mine = {'m', 'i', 'n', 'e'};
    enum Before { NOTHING, A_FILE, A_FOLDER, A_LINK, A_DANGLING_LINK };
    struct Case {
        Before before;  // at the name when the output is opened
        bool comes_while_written;
    };
    const Case cases[] = {{NOTHING, false}, {NOTHING, true},         {A_FILE, false}, {A_FOLDER, false},
#ifndef _WIN32
                          {A_LINK, false},  {A_DANGLING_LINK, false}
#endif
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.before) + (c.comes_while_written ? " comes" : "");
        TempDir dir;
        std::filesystem::create_directory(dir.file("sub"));
        write_file(dir.file("sub/real.cas"), mine);
        const std::string path = dir.file("sub/new.cas");
        if (c.before == A_FILE) write_file(path, mine);
        if (c.before == A_FOLDER) std::filesystem::create_directory(path);
#ifndef _WIN32
        if (c.before == A_LINK || c.before == A_DANGLING_LINK) {
            ASSERT_EQ(symlink(c.before == A_LINK ? "real.cas" : "gone.cas", path.c_str()), 0);
        }
#endif
        const std::vector<std::string> names = names_in(dir.file("sub"));
        OutputFile output;
        const bool opened = open_new_output(path, &output);
        EXPECT_EQ(opened, c.before == NOTHING) << what;
        EXPECT_EQ(output.in_the_way, c.before != NOTHING) << what;
        if (!opened) {
            EXPECT_EQ(output.file, nullptr) << what;
            EXPECT_EQ(names_in(dir.file("sub")), names) << what;
            continue;
        }
        EXPECT_EQ(output.temp_path.rfind(dir.file("sub/.new.cas.korvel-"), 0), 0u) << output.temp_path;
        fputs("new", output.file);
        if (c.comes_while_written) write_file(path, mine);
        EXPECT_EQ(finish_output(&output), !c.comes_while_written) << what;
        EXPECT_EQ(output.in_the_way, c.comes_while_written) << what;
        EXPECT_EQ(read_file(path), c.comes_while_written ? mine : (Bytes{'n', 'e', 'w'})) << what;
        EXPECT_EQ(names_in(dir.file("sub")), (std::vector<std::string>{"new.cas", "real.cas"})) << what;
    }
    // No folder to make it in: not created, and nothing in the way.
    TempDir dir;
    OutputFile output;
    EXPECT_FALSE(open_new_output(dir.file("missing/new.cas"), &output));
    EXPECT_FALSE(output.in_the_way);
}

}  // namespace