#pragma once
// Sets TMPDIR for as long as it lives, then restores what was there.

#include <cstdlib>
#include <string>

class TempDirOverride {
public:
    explicit TempDirOverride(const std::string& dir)
    {
        if (const char* old = std::getenv("TMPDIR"))
            old_ = old, hadOld_ = true;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TempDirOverride()
    {
        if (hadOld_)
            ::setenv("TMPDIR", old_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    TempDirOverride(const TempDirOverride&) = delete;
    TempDirOverride& operator=(const TempDirOverride&) = delete;

private:
    std::string old_;
    bool hadOld_ = false;
};
