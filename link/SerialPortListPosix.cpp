#include "link/SerialPortListPosix.h"

#include "link/SerialDevicePaths.h"
#include "link/TtyPosix.h"
#include "sys/Text.h"

#include <libserialport.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace serial_ports {
namespace {

struct tKind {
    const char* prefix;
    bool usb;
};
// USB bridges first: that is where a board is most likely to be.
constexpr std::array<tKind, 3> kKinds{{{"ttyUSB", true}, {"ttyACM", true}, {"ttyS", false}}};

struct tCandidate {
    size_t kind;
    unsigned long number;
    std::string device; // "ttyUSB0"
};

bool ParseCandidate(const std::string& name, tCandidate& out)
{
    for (size_t k = 0; k < kKinds.size(); ++k) {
        const size_t prefix = std::strlen(kKinds[k].prefix);
        if (name.size() <= prefix || name.size() > prefix + 6 ||
            name.compare(0, prefix, kKinds[k].prefix) != 0)
            continue;
        const std::string digits = name.substr(prefix);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        out = {k, std::stoul(digits), name};
        return true;
    }
    return false;
}

// The 8250 driver makes a fixed number of ttyS devices whether or not a UART
// stands behind them; its "type" attribute is 0 (unknown) for the empty ones.
// Reading it is what tells them apart without opening the port.
bool HasHardware(const fs::path& ttyFolder)
{
    std::ifstream in(ttyFolder / "type");
    if (in) {
        long type = 0;
        return static_cast<bool>(in >> type) && type != 0;
    }
    std::error_code ec;
    return fs::exists(ttyFolder / "device" / "driver", ec);
}

// Device path -> the udev link that names it stably.
std::map<std::string, std::string> StableLinks(const std::string& folder)
{
    std::map<std::string, std::string> links;
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    for (const fs::path& link : entries) {
        const fs::path target = fs::canonical(link, ec);
        if (!ec)
            links.emplace(target.string(), link.string());
    }
    return links;
}

std::string Owned(char* text)
{
    return text ? std::string(text) : std::string();
}

// What the USB device says about itself, read from sysfs by libserialport.
std::wstring UsbLabel(const std::string& devicePath, const std::wstring& shownPath)
{
    sp_port* port = nullptr;
    if (sp_get_port_by_name(devicePath.c_str(), &port) != SP_OK || !port)
        return shownPath;
    std::wstring label = shownPath;
    if (sp_get_port_transport(port) == SP_TRANSPORT_USB)
        label = UsbPortLabel(Owned(sp_get_port_usb_manufacturer(port)), Owned(sp_get_port_usb_product(port)),
                             Owned(sp_get_port_usb_serial(port)), shownPath);
    sp_free_port(port);
    return label;
}

} // namespace

std::vector<tSerialPortInfo> ListPortsIn(const tSystemFolders& folders)
{
    std::vector<tCandidate> found;
    std::error_code ec;
    for (fs::directory_iterator it(folders.sysClassTty, ec), end; !ec && it != end; it.increment(ec)) {
        tCandidate c;
        if (!ParseCandidate(it->path().filename().string(), c))
            continue;
        std::error_code exists;
        if (!fs::exists(fs::path(folders.dev) / c.device, exists))
            continue;
        if (!kKinds[c.kind].usb && !HasHardware(it->path()))
            continue;
        found.push_back(c);
    }
    std::sort(found.begin(), found.end(), [](const tCandidate& a, const tCandidate& b) {
        return a.kind != b.kind ? a.kind < b.kind : a.number < b.number;
    });

    const std::map<std::string, std::string> links = StableLinks(folders.byId);
    std::vector<tSerialPortInfo> ports;
    for (const tCandidate& c : found) {
        const std::string devicePath = (fs::path(folders.dev) / c.device).string();
        const std::wstring shownPath = text::Wide(devicePath);
        if (shownPath.empty())
            continue;
        std::wstring name = shownPath;
        std::error_code canon;
        const fs::path real = fs::canonical(devicePath, canon);
        if (const auto link = canon ? links.end() : links.find(real.string()); link != links.end()) {
            // A name that does not convert could not be opened again by it.
            if (std::wstring stable = text::Wide(link->second); !stable.empty())
                name = std::move(stable);
        }
        const std::wstring label = kKinds[c.kind].usb ? UsbLabel(devicePath, shownPath) : shownPath;
        ports.push_back({std::move(name), label});
    }
    return ports;
}

std::vector<tSerialPortInfo> ListSystemPorts()
{
    return ListPortsIn(tSystemFolders{});
}

void AppendRegisteredPorts(std::vector<tSerialPortInfo>& ports)
{
    for (const std::string& path : RegisteredSerialDevicePaths()) {
        // A registered terminal that went away is not offered: its path may
        // soon name someone else's terminal.
        std::error_code ec;
        if (!fs::exists(path, ec))
            continue;
        const std::wstring name = text::Wide(path);
        if (name.empty())
            continue;
        const auto same = [&](const tSerialPortInfo& p) { return p.name == name; };
        if (std::none_of(ports.begin(), ports.end(), same))
            ports.push_back({name, name});
    }
}

} // namespace serial_ports
