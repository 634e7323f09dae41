#pragma once
// A small tmpfs mounted on a folder for as long as it lives (needs root), for tests that meet
// a real full disk. The folder is made if missing.

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/mount.h>

class TmpfsMount {
public:
    // options as mount(8) takes them, for example "size=256k".
    TmpfsMount(std::string at, const std::string& options) : at_(std::move(at))
    {
        std::error_code ec;
        std::filesystem::create_directories(at_, ec);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_)
            error_ = errno;
    }
    ~TmpfsMount()
    {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }
    int error() const { return error_; }  // errno of the failed mount
    const std::string& path() const { return at_; }

private:
    std::string at_;
    bool mounted_ = false;
    int error_ = 0;
};
