/*
 * Keeps one process-wide, replaceable opener for record files under a lock, and turns errno values
 * into short phrases for messages. ScopedRecordFileOpener installs an opener for its lifetime and
 * puts back the previous one, so nested scopes unwind in reverse order.
 */
#include "sys/RecordFile.h"

#include <cerrno>
#include <cstring>
#include <mutex>

namespace sys {

namespace {

std::mutex& OpenerLock()
{
    static std::mutex lock;
    return lock;
}

tRecordFileOpener& Opener()
{
    static tRecordFileOpener opener;
    return opener;
}

} // namespace

tRecordFileOpener RecordFileOpener()
{
    std::lock_guard<std::mutex> g(OpenerLock());
    // Returns a copy, so a scope that ends later does not change an opener already handed out.
    if (Opener())
        return Opener();
    return &OpenRecordFile;
}

ScopedRecordFileOpener::ScopedRecordFileOpener(tRecordFileOpener opener)
{
    std::lock_guard<std::mutex> g(OpenerLock());
    previous_ = std::move(Opener());
    Opener() = std::move(opener);
}

ScopedRecordFileOpener::~ScopedRecordFileOpener()
{
    std::lock_guard<std::mutex> g(OpenerLock());
    Opener() = std::move(previous_);
}

std::string DescribeFileError(int error)
{
    // Codes a platform lacks are left out by the #ifdef guards. ENODEV and ENXIO share one phrase,
    // and any other code falls back to strerror.
    switch (error) {
    case ENOSPC:
        return "the disk is full";
#ifdef EDQUOT
    case EDQUOT:
        return "the disk quota is used up";
#endif
    case EFBIG:
        return "the file grew too large for its disk";
    case EIO:
        return "the disk failed (was it removed?)";
#ifdef ENODEV
    case ENODEV:
#endif
#ifdef ENXIO
    case ENXIO:
#endif
        return "the disk was removed";
    case ENOENT:
        return "the file or its folder was removed";
    case EACCES:
    case EPERM:
        return "it may not be written (read-only or locked)";
#ifdef EROFS
    case EROFS:
        return "the disk is read-only";
#endif
    case EISDIR:
        return "it is a folder";
    default:
        return std::strerror(error);
    }
}

} // namespace sys
