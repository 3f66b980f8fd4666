/*
 * Wraps a real record file so that writes fail once a chosen number of bytes have been written. A
 * full disk takes a short write and still lets bytes inside the file be rewritten; a vanished
 * device takes nothing. Each write is counted and logged under the shared log's lock, and once the
 * fault trips it stays tripped. The opener wraps only the paths the filter picks, and can fail the
 * open itself.
 */
#include "sys/FaultyRecordFile.h"

#include <algorithm>

namespace sys {

tFaultyRecordFile::tFaultyRecordFile(std::unique_ptr<iRecordFile> real, tFileFault fault,
                                     std::shared_ptr<tFileFaultLog> log)
    : real_(std::move(real)), fault_(std::move(fault)), log_(std::move(log))
{
}

size_t tFaultyRecordFile::WriteAt(uint64_t offset, const void* data, size_t size)
{
    if (fault_.beforeWrite)
        fault_.beforeWrite();
    // How much of this write may land.
    uint64_t allowed = size;
    // Example with atByte 100 and written_ 90: a 20-byte append at offset 90 (size_ 90) gets
    // beforeFault 10 and inside 0, so 10 bytes land when onlyGrowing is set and none otherwise. A
    // later 44-byte header rewrite at offset 0 (size_ 100) gets inside 100, so all 44 bytes land
    // on a full disk.
    if (tripped_ || written_ + size > fault_.atByte) {
        tripped_ = true;
        const uint64_t beforeFault = fault_.atByte > written_ ? fault_.atByte - written_ : 0;
        const uint64_t inside = offset < size_ ? size_ - offset : 0;
        // A full disk takes what still fits (a short write); a device that
        // went away takes nothing of the write it fails.
        allowed = fault_.onlyGrowing ? std::max(beforeFault, std::min<uint64_t>(inside, size)) : 0;
    }
    size_t landed = 0;
    if (allowed > 0)
        landed = real_->WriteAt(offset, data, static_cast<size_t>(allowed));
    written_ += landed;
    size_ = std::max(size_, offset + landed);
    if (log_) {
        std::lock_guard<std::mutex> g(log_->lock);
        log_->bytesWritten += landed;
        log_->writes.push_back({offset, size, landed});
        if (landed < size)
            ++log_->failedWrites;
    }
    // The fault's error is recorded only when the fault cut the write. A short write by the real
    // file below leaves error_ unset, so Error() reports the real file's own error.
    if (landed < size && landed == allowed)
        error_ = fault_.error;
    return landed;
}

bool tFaultyRecordFile::Truncate(uint64_t size)
{
    if (!real_->Truncate(size))
        return false;
    // Keeps the tracked size in step with the file, so later `inside` checks measure the cut file.
    size_ = size;
    return true;
}

tRecordFileOpener FaultyRecordFileOpener(tFileFault fault, std::shared_ptr<tFileFaultLog> log,
                                         std::function<bool(const std::filesystem::path&)> applies)
{
    return [fault = std::move(fault), log = std::move(log), applies = std::move(applies)](
               const std::filesystem::path& path, int& error, bool& created) -> std::unique_ptr<iRecordFile> {
        // With no filter, every path gets the fault.
        const bool faulty = !applies || applies(path);
        if (faulty && fault.failOpen) {
            created = false;
            error = fault.error;
            return nullptr;
        }
        // Errors from the real open pass through unchanged, and paths without the fault get the
        // plain file.
        auto real = OpenRecordFile(path, error, created);
        if (!real || !faulty)
            return real;
        return std::make_unique<tFaultyRecordFile>(std::move(real), fault, log);
    };
}

} // namespace sys
