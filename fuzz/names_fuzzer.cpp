// The names that listings hand us, from any bytes: the input's pieces
// (split at '/', which no file name holds) become adapter entries, tty
// entries of the system's class folder, device files and by-id links in a
// folder tree of the run's own, which the adapter and serial-port listings
// then read. The whole input also goes through the text conversions every
// name crosses (JACK and ALSA port names, USB descriptor strings) and the
// USB port label.

#include "hi/ConnectionTransports.h"
#include "link/SerialPortList.h"
#include "link/SerialPortListPosix.h"
#include "link/Status.h"
#include "link/TarvikTransport.h"
#include "link/VirtualAdapters.h"
#include "sys/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string root;

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

void CheckText(std::string_view bytes)
{
    std::wstring wide;
    if (text::FromUtf8(bytes, wide)) {
        std::string back;
        Check(text::ToUtf8(wide, back) && back == bytes, "UTF-8 does not come back the same");
        Check(text::Wide(bytes) == wide, "Wide differs from FromUtf8");
        Check(text::PathToWide(text::PathFromUtf8(bytes)) == wide ||
                  bytes.find('\0') != std::string_view::npos,
              "a path does not come back the same");
    } else {
        Check(wide.empty() && text::Wide(bytes).empty(), "a failed conversion left text");
    }
    for (size_t most : {size_t(0), size_t(1), size_t(7), size_t(64)}) {
        const std::wstring shown = text::Shown(bytes, most);
        Check(shown.size() <= most, "Shown made a longer label than asked");
        for (wchar_t c : shown)
            Check(c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0),
                  "Shown let a control character through");
    }
    const std::wstring all = text::Shown(bytes);
    Check(!text::ShownUtf8(all).empty() || all.empty(), "ShownUtf8 lost a label");
    text::PathShown(text::PathFromUtf8(bytes));
    connection_names::IsSerialPortName(all);
    connection_names::SerialPortNumber(all);
}

// A name the file system can hold, or empty.
std::string FileName(std::string_view piece)
{
    std::string name(piece.substr(0, 200));
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
        return {};
    return name;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // In memory where there is such a folder. The four folders stay; each
    // run takes away the entries of the run before and makes its own.
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "melodeck-fuzz-names-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    root = pattern;
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    });
    for (const char* sub : {"/adapters", "/tty", "/dev", "/by-id"}) {
        if (mkdir((root + sub).c_str(), 0700) != 0)
            std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    CheckText(input);

    std::vector<std::string> pieces;
    for (size_t start = 0; start <= input.size() && pieces.size() < 8;) {
        const size_t end = std::min(input.find('/', start), input.size());
        pieces.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.size() >= 3) {
        serial_ports::UsbPortLabel(pieces[0], pieces[1], pieces[2], text::Shown(input));
    }

    // The tree: adapters/<name> -> /dev/null; tty/<name>; dev/<name>; by-id/<name> -> dev/<name>.
    // What the run before made goes first, newest first, with plain system
    // calls: a walk of the tree cost more than the listings under test.
    static std::vector<std::pair<std::string, bool>> made; // path, is a folder
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        if ((it->second ? rmdir(it->first.c_str()) : unlink(it->first.c_str())) != 0)
            Check(false, "an entry of the run before could not be removed");
    }
    made.clear();
    const std::string& run = root;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string name = FileName(pieces[i]);
        if (name.empty())
            continue;
        std::string path = run + "/adapters/" + name;
        if (symlink("/dev/null", path.c_str()) != 0)
            continue;
        made.emplace_back(std::move(path), false);
        // Half the names as the kernel's own, so that the listing takes them.
        const std::string tty = (i % 2 == 0) ? name : "ttyUSB" + name.substr(0, 6);
        path = run + "/tty/" + tty;
        if (mkdir(path.c_str(), 0700) == 0)
            made.emplace_back(std::move(path), true);
        path = run + "/dev/" + tty;
        if (const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0) {
            close(fd);
            made.emplace_back(std::move(path), false);
        }
        path = run + "/by-id/" + name;
        if (symlink(("../dev/" + tty).c_str(), path.c_str()) == 0)
            made.emplace_back(std::move(path), false);
    }

    // The adapters' names as the connection lists them.
    virtual_adapters::SetDirectory(run + "/adapters");
    {
        tCommunicationTarvik adapters;
        std::vector<std::wstring> names;
        tStatus s;
        adapters.EnumerateDevices(names, s);
        for (const std::wstring& n : names)
            Check(!n.empty() && n.size() <= 140, "an adapter name out of bounds");
    }
    virtual_adapters::SetDirectory("");

    serial_ports::tSystemFolders folders;
    folders.sysClassTty = run + "/tty";
    folders.dev = run + "/dev";
    folders.byId = run + "/by-id";
    for (const auto& port : serial_ports::ListPortsIn(folders))
        Check(!port.name.empty() && !port.label.empty(), "a listed port without a name");
    return 0;
}
