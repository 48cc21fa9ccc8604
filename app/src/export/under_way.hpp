#pragma once

// The bookkeeping of the exports being written now (inside the export code):
// exports to one target take turns, and each target is listed on disk while
// it is written so that the next start can remove what a killed run left.

#include <filesystem>
#include <memory>

#include "kalvera/export/under_way.hpp"

namespace kalvera::export_run {

// Held from the write of an export to the measuring of its file: waits for
// the turn of `target` (one key per file, its folder resolved) and lists the
// target among the exports under way in `list_folder` (the application's
// configuration folder) until it ends.
class WriteUnderWay {
public:
    WriteUnderWay(std::filesystem::path list_folder, std::filesystem::path target);
    WriteUnderWay(const WriteUnderWay&) = delete;
    WriteUnderWay& operator=(const WriteUnderWay&) = delete;
    ~WriteUnderWay();

private:
    struct Turn;
    std::unique_ptr<Turn> turn_;
    std::filesystem::path list_folder_;
    std::filesystem::path target_;
};

}  // namespace kalvera::export_run
