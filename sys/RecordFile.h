#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

// Files that a recording writes while it plays: written at chosen offsets
// with no library buffer between, so that after a failure the writer knows
// to the byte what reached the file and can leave it whole. Every call may
// wait on the disk: only the recording's writer thread makes them.
namespace sys {

class iRecordFile {
public:
    virtual ~iRecordFile() = default;
    // Writes `size` bytes at `offset`; the bytes written, all of them unless
    // it failed (Error() then says why; the count is what did land).
    virtual size_t WriteAt(uint64_t offset, const void* data, size_t size) = 0;
    // Cuts (or extends with zeros) the file to `size` bytes.
    virtual bool Truncate(uint64_t size) = 0;
    // False once the file can no longer be reached under its name: it, or
    // its folder, was removed or replaced. Writes into such a file succeed
    // and are lost when it closes.
    virtual bool StillThere() = 0;
    virtual bool Close() = 0;
    // The error number (errno values) of the last failed call.
    virtual int Error() const = 0;
};

// Opens a file to write without changing it: created when missing
// (`created` then true), never emptied. nullptr with `error` set when it
// cannot be written.
using tRecordFileOpener =
    std::function<std::unique_ptr<iRecordFile>(const std::filesystem::path& path, int& error, bool& created)>;

// The operating system's files (one translation unit per platform).
std::unique_ptr<iRecordFile> OpenRecordFile(const std::filesystem::path& path, int& error, bool& created);

// The opener in force: OpenRecordFile, unless a test put another in place.
tRecordFileOpener RecordFileOpener();

// For tests: every recording opened while it lives goes through `opener`.
class ScopedRecordFileOpener {
public:
    explicit ScopedRecordFileOpener(tRecordFileOpener opener);
    ~ScopedRecordFileOpener();
    ScopedRecordFileOpener(const ScopedRecordFileOpener&) = delete;
    ScopedRecordFileOpener& operator=(const ScopedRecordFileOpener&) = delete;

private:
    tRecordFileOpener previous_;
};

// What a failure means to the user, in a few words ("the disk is full").
std::string DescribeFileError(int error);

} // namespace sys
