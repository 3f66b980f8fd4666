/*
 * Builds labels for people and picks between a replaceable lister and the platform's listing.
 */
#include "link/SerialPortList.h"

#include "sys/Text.h"

#include <mutex>

namespace serial_ports {
namespace {

std::mutex listerLock;
tLister lister;

// A USB descriptor string is at most 126 characters; a longer one is not
// shown whole anyway.
constexpr size_t kMaxShown = 64;

std::wstring Shown(const std::string& bytes)
{
    std::wstring text = text::Shown(bytes, kMaxShown);
    // Trailing spaces are trimmed because USB strings are often space-padded.
    while (!text.empty() && text.back() == L' ')
        text.pop_back();
    return text;
}

} // namespace

std::wstring UsbPortLabel(const std::string& manufacturer, const std::string& product,
                          const std::string& serialNumber, const std::wstring& path)
{
    std::wstring what = Shown(product);
    if (what.empty())
        what = Shown(manufacturer);
    const std::wstring serial = Shown(serialNumber);
    // For example, product "Bridge" and serial "0001" give "Bridge (0001)"; a serial on its own
    // gives "(0001)".
    if (!serial.empty())
        what += (what.empty() ? L"(" : L" (") + serial + L")";
    // The result is then "Bridge (0001) - /dev/ttyUSB0", or just the path when nothing is known.
    return what.empty() ? path : what + L" - " + path;
}

tLister SetLister(tLister next)
{
    std::lock_guard<std::mutex> g(listerLock);
    tLister previous = std::move(lister);
    lister = std::move(next);
    return previous;
}

std::vector<tSerialPortInfo> List()
{
    tLister list;
    {
        std::lock_guard<std::mutex> g(listerLock);
        // Copied out under the lock, so a lister runs unlocked and may itself call SetLister.
        list = lister;
    }
    std::vector<tSerialPortInfo> ports = list ? list() : ListSystemPorts();
    // Registered paths are appended whichever lister produced the list.
    AppendRegisteredPorts(ports);
    return ports;
}

} // namespace serial_ports
