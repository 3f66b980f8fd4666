#include "tools/boardsim/AdapterRegistration.h"

#include "link/VirtualAdapters.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace boardsim {
namespace {

// mkdir -p; new folders are private to the user.
bool MakeFolders(const std::string& path, std::string& error)
{
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

bool ReadLinkAt(int dirFd, const std::string& name, std::string& out)
{
    std::vector<char> buffer(4096);
    const ssize_t n = readlinkat(dirFd, name.c_str(), buffer.data(), buffer.size() - 1);
    if (n < 0)
        return false;
    out.assign(buffer.data(), static_cast<size_t>(n));
    return true;
}

} // namespace

tAdapterRegistration::~tAdapterRegistration()
{
    Remove();
}

bool tAdapterRegistration::Register(const std::string& serial, const std::string& target, std::string& error)
{
    Remove();
    if (!IsValidSerial(serial)) {
        error = "\"" + serial + "\" cannot be a serial number (letters, digits, '-', '_', '.'; at most 32)";
        return false;
    }
    const std::string folder = virtual_adapters::Directory();
    if (!MakeFolders(folder, error))
        return false;

    // Work relative to the opened folder, and only in a folder that belongs to
    // us and that nobody else may write into: otherwise another user could
    // plant or redirect adapters.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + folder + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = folder + " is not a folder private to this user";
        close(fd);
        return false;
    }

    for (int attempt = 0; attempt < 2; ++attempt) {
        if (symlinkat(target.c_str(), fd, serial.c_str()) == 0) {
            dirFd_ = fd;
            serial_ = serial;
            target_ = target;
            linkPath_ = folder + "/" + serial;
            return true;
        }
        if (errno != EEXIST)
            break;
        struct stat entry {};
        std::string existing;
        const bool readable = ReadLinkAt(fd, serial, existing);
        // An entry already pointing at our own terminal is a leftover too: a
        // killed emulator's terminal number is handed out again.
        const bool live = fstatat(fd, serial.c_str(), &entry, 0) == 0 && existing != target;
        if (live || !readable) {
            error = "serial number " + serial + " is already registered in " + folder;
            close(fd);
            return false;
        }
        unlinkat(fd, serial.c_str(), 0); // a leftover of an emulator that did not end cleanly
    }
    error = "cannot register " + serial + " in " + folder + ": " + std::strerror(errno);
    close(fd);
    return false;
}

void tAdapterRegistration::Remove()
{
    if (dirFd_ < 0)
        return;
    std::string existing;
    if (ReadLinkAt(dirFd_, serial_, existing) && existing == target_)
        unlinkat(dirFd_, serial_.c_str(), 0);
    close(dirFd_);
    dirFd_ = -1;
    serial_.clear();
    target_.clear();
    linkPath_.clear();
}

} // namespace boardsim
