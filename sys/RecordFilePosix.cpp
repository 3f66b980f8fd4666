/*
 * Gives POSIX file descriptors the iRecordFile interface for a recording. OpenRecordFile tries an
 * exclusive create first, so `created` tells whether this call made the file, then falls back to
 * opening the existing one without truncating it. It refuses anything that is not a regular file.
 * Writes use pwrite at explicit offsets, so the descriptor's position never matters. StillThere
 * compares the open file with whatever the stored path names now.
 */
#include "sys/RecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sys {

namespace {

class tPosixRecordFile : public iRecordFile {
public:
    tPosixRecordFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    ~tPosixRecordFile() override { Close(); }

    size_t WriteAt(uint64_t offset, const void* data, size_t size) override
    {
        const auto* bytes = static_cast<const unsigned char*>(data);
        size_t done = 0;
        while (done < size) {
            // pwrite may write fewer bytes than asked; the loop resumes at offset + done, e.g. a
            // 10-byte write that lands 6 goes on with the last 4 at offset + 6.
            const ssize_t n = ::pwrite(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            // A zero-byte write would repeat forever, so it ends the loop and is reported as
            // ENOSPC.
            if (n <= 0) {
                error_ = n < 0 ? errno : ENOSPC;
                break;
            }
            done += static_cast<size_t>(n);
        }
        return done;
    }
    bool Truncate(uint64_t size) override
    {
        if (::ftruncate(fd_, static_cast<off_t>(size)) == 0)
            return true;
        error_ = errno;
        return false;
    }
    bool StillThere() override
    {
        // Linux lets a file whose folder is gone be written on, into nothing:
        // the name must still lead to this very file.
        struct stat open {};
        struct stat named {};
        if (::fstat(fd_, &open) != 0 || ::stat(path_.c_str(), &named) != 0) {
            error_ = ENOENT;
            return false;
        }
        // A different device or inode means the name now leads to another file; st_nlink 0 means
        // the open file itself was unlinked.
        if (open.st_dev != named.st_dev || open.st_ino != named.st_ino || open.st_nlink == 0) {
            error_ = ENOENT;
            return false;
        }
        return true;
    }
    bool Close() override
    {
        if (fd_ < 0)
            return true;
        const int fd = fd_;
        // Cleared before close so that a second Close, such as the destructor's after an explicit
        // one, returns true and never closes the number again, even when the first close failed.
        fd_ = -1;
        if (::close(fd) == 0)
            return true;
        error_ = errno;
        return false;
    }
    int Error() const override { return error_; }

private:
    int fd_;
    std::filesystem::path path_;
    int error_ = 0;
};

} // namespace

std::unique_ptr<iRecordFile> OpenRecordFile(const std::filesystem::path& path, int& error, bool& created)
{
    created = false;
    if (path.empty()) {
        error = ENOENT;
        return nullptr;
    }
    // Made here, or there before: only the first may be removed again.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        created = true;
    } else if (errno == EEXIST) {
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    struct stat st {};
    // Devices, pipes and other non-regular files are refused and reported as EISDIR.
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = EISDIR;
        return nullptr;
    }
    return std::make_unique<tPosixRecordFile>(fd, path);
}

} // namespace sys
