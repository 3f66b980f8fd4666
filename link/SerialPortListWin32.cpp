#include "link/SerialPortList.h"

#include <algorithm>
#include <map>
#include <windows.h>
// windows.h first: SetupAPI's header builds on it.
#include <setupapi.h>

// COM ports as the system lists them, without opening any: the names from
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (where every serial driver, Wine's
// included, enters its ports) and the friendly names that SetupAPI keeps
// for the devices of the Ports class.

namespace serial_ports {
namespace {

// {4D36E978-E325-11CE-BFC1-08002BE10318}: the Ports (COM and LPT) device class.
const GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr unsigned long kHighestPort = 256;

// "COM" and a port number 1..256, nothing else: registry text is outside input.
bool PortNumber(const std::wstring& name, unsigned long& number)
{
    if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, L"COM") != 0)
        return false;
    number = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < L'0' || name[i] > L'9')
            return false;
        number = number * 10 + static_cast<unsigned long>(name[i] - L'0');
    }
    return number >= 1 && number <= kHighestPort && name[3] != L'0';
}

// A registry string of `bytes` bytes, which need not end in a NUL.
std::wstring RegistryText(const wchar_t* text, DWORD bytes)
{
    std::wstring s(text, bytes / sizeof(wchar_t));
    if (const size_t end = s.find(L'\0'); end != std::wstring::npos)
        s.resize(end);
    for (wchar_t& c : s) {
        if (c < 0x20 || c == 0x7F)
            c = L'?';
    }
    return s;
}

void AddFromDeviceMap(std::map<unsigned long, std::wstring>& ports)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[256];
        DWORD nameLength = static_cast<DWORD>(std::size(valueName));
        wchar_t data[64];
        DWORD dataBytes = sizeof data;
        DWORD type = 0;
        const LONG result = ::RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data), &dataBytes);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue; // a value too long for a port name is none
        const std::wstring name = RegistryText(data, dataBytes);
        unsigned long number = 0;
        if (PortNumber(name, number))
            ports.emplace(number, std::wstring());
    }
    ::RegCloseKey(key);
}

void AddFriendlyNames(std::map<unsigned long, std::wstring>& ports)
{
    HDEVINFO set = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        wchar_t data[64];
        DWORD dataBytes = sizeof data;
        DWORD type = 0;
        const LONG result =
            ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(data), &dataBytes);
        ::RegCloseKey(key);
        unsigned long number = 0;
        if (result != ERROR_SUCCESS || type != REG_SZ || !PortNumber(RegistryText(data, dataBytes), number))
            continue; // an LPT port, say
        wchar_t friendly[256];
        DWORD friendlyBytes = 0;
        DWORD friendlyType = 0;
        std::wstring label;
        if (::SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, &friendlyType,
                                                reinterpret_cast<BYTE*>(friendly), sizeof friendly,
                                                &friendlyBytes) &&
            friendlyType == REG_SZ)
            label = RegistryText(friendly, std::min<DWORD>(friendlyBytes, sizeof friendly));
        ports[number] = label;
    }
    ::SetupDiDestroyDeviceInfoList(set);
}

} // namespace

std::vector<tSerialPortInfo> ListSystemPorts()
{
    std::map<unsigned long, std::wstring> ports; // by number, so COM2 comes before COM10
    AddFromDeviceMap(ports);
    AddFriendlyNames(ports);
    std::vector<tSerialPortInfo> list;
    for (const auto& [number, friendly] : ports) {
        const std::wstring name = L"COM" + std::to_wstring(number);
        std::wstring label = name;
        if (!friendly.empty())
            label = friendly.find(name) != std::wstring::npos ? friendly : friendly + L" (" + name + L")";
        list.push_back({name, label});
    }
    return list;
}

// Registered device paths are POSIX terminals; COM ports are all in the system's list.
void AppendRegisteredPorts(std::vector<tSerialPortInfo>&) {}

} // namespace serial_ports
