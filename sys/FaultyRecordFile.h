#pragma once

#include "sys/RecordFile.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

// Files that fail on purpose, for tests of what a recording keeps: a real
// file underneath, with a fault from a chosen byte on.
namespace sys {

struct tFileFault {
    // Bytes written (over every call, header rewrites included) before the
    // fault. On a full disk the write that crosses it lands up to it; a
    // failing device takes none of that write.
    uint64_t atByte = std::numeric_limits<uint64_t>::max();
    int error = ENOSPC;
    // A full disk: from the fault on, only writes that would grow the file
    // fail; bytes inside it can still be rewritten. Else every write fails
    // (a device that went away, a broken network folder).
    bool onlyGrowing = true;
    // The open itself fails with `error` (a read-only or locked file).
    bool failOpen = false;
    // Called before every write, on the writer's thread: a test can stall
    // the disk there.
    std::function<void()> beforeWrite;
};

// What the faulty files saw, shared by the test and every file it opened.
struct tFileFaultLog {
    std::mutex lock;
    uint64_t bytesWritten = 0;
    int failedWrites = 0;
    // Every write asked for, in order: where, how much, how much landed.
    struct tWrite {
        uint64_t offset;
        size_t size;
        size_t landed;
    };
    std::vector<tWrite> writes;
};

class tFaultyRecordFile : public iRecordFile {
public:
    tFaultyRecordFile(std::unique_ptr<iRecordFile> real, tFileFault fault,
                      std::shared_ptr<tFileFaultLog> log);
    size_t WriteAt(uint64_t offset, const void* data, size_t size) override;
    bool Truncate(uint64_t size) override;
    bool StillThere() override { return real_->StillThere(); }
    bool Close() override { return real_->Close(); }
    int Error() const override { return error_ ? error_ : real_->Error(); }

private:
    std::unique_ptr<iRecordFile> real_;
    tFileFault fault_;
    std::shared_ptr<tFileFaultLog> log_;
    uint64_t written_ = 0;
    uint64_t size_ = 0;
    int error_ = 0;
    bool tripped_ = false; // the fault has struck: it stays
};

// Opens real files through OpenRecordFile, each with its own count of
// bytes. `applies` picks the paths that get the fault (all when empty).
tRecordFileOpener FaultyRecordFileOpener(tFileFault fault, std::shared_ptr<tFileFaultLog> log = nullptr,
                                         std::function<bool(const std::filesystem::path&)> applies = {});

} // namespace sys
