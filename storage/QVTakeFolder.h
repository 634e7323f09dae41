#pragma once
// STAND-IN for the storage side's take folders (branch takes-core); dropped at the merge.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QVTakeFolder {
public:
    static std::string takesDirectory();
    static std::unique_ptr<QVTakeFolder> create();
    static std::vector<std::unique_ptr<QVTakeFolder>> claimUnowned();
    ~QVTakeFolder();
    const std::string& path() const { return path_; }
    int64_t startedAt() const { return startedAt_; }
    void removeAll();

private:
    std::string path_;
    int64_t startedAt_ = 0;
};
