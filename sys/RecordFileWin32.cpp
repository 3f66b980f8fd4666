/*
 * Gives CRT file descriptors the iRecordFile interface on Windows. OpenRecordFile tries an
 * exclusive create, so `created` says whether this call made the file, then opens an existing one
 * without truncating it. Both opens deny other writers while the file is open, and binary mode
 * keeps newlines from being rewritten. WriteAt seeks and then writes, so it moves the descriptor's
 * position.
 */
#include "sys/RecordFile.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace sys {

namespace {

class tWin32RecordFile : public iRecordFile {
public:
    explicit tWin32RecordFile(int fd) : fd_(fd) {}
    ~tWin32RecordFile() override { Close(); }

    size_t WriteAt(uint64_t offset, const void* data, size_t size) override
    {
        if (_lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) < 0) {
            error_ = errno;
            return 0;
        }
        const auto* bytes = static_cast<const unsigned char*>(data);
        size_t done = 0;
        while (done < size) {
            // _write takes an unsigned count and returns an int, so each call gets at most 1 GiB,
            // which fits in that int; a 3 GiB write takes three calls.
            const unsigned chunk = static_cast<unsigned>(std::min<size_t>(size - done, 1u << 30));
            const int n = _write(fd_, bytes + done, chunk);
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
        // _chsize_s returns its error number instead of setting errno.
        const errno_t e = _chsize_s(fd_, static_cast<__int64>(size));
        if (e == 0)
            return true;
        error_ = e;
        return false;
    }
    // An open file's folder cannot be removed here: the file stays reachable.
    bool StillThere() override { return true; }
    bool Close() override
    {
        if (fd_ < 0)
            return true;
        const int fd = fd_;
        // Cleared first so that a repeated Close returns true without closing again.
        fd_ = -1;
        if (_close(fd) == 0)
            return true;
        error_ = errno;
        return false;
    }
    int Error() const override { return error_; }

private:
    int fd_;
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
    // The path is UTF-16 already.
    int fd = -1;
    errno_t e = _wsopen_s(&fd, path.c_str(), _O_WRONLY | _O_BINARY | _O_CREAT | _O_EXCL, _SH_DENYWR,
                          _S_IREAD | _S_IWRITE);
    if (e == 0) {
        created = true;
    } else if (e == EEXIST) {
        e = _wsopen_s(&fd, path.c_str(), _O_WRONLY | _O_BINARY, _SH_DENYWR, _S_IREAD | _S_IWRITE);
    }
    if (e != 0) {
        error = e;
        return nullptr;
    }
    return std::make_unique<tWin32RecordFile>(fd);
}

} // namespace sys
