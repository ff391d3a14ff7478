#include "shell/output_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#ifndef _WIN32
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
#endif

}  // namespace
