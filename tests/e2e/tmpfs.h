// A small file system for the tests of a full disk: a tmpfs mounted for the length of a scope.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <string>

namespace korvel_test {

// A tmpfs of `bytes` mounted on a folder for the length of a scope; none for 0 bytes.
class Mount {
public:
    Mount(const std::string& folder, unsigned long long bytes) : folder_(folder) {
        if (bytes == 0) return;
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = mount("korvel-test", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) error_ = errno;
    }
    ~Mount() {
        if (mounted_) umount(folder_.c_str());
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool mounted() const { return mounted_; }
    int error() const { return error_; }

private:
    std::string folder_;
    bool mounted_ = false;
    int error_ = 0;
};

}  // namespace korvel_test
