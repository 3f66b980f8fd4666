#pragma once

#include <windows.h>

#include <mmdeviceapi.h>

#include <atomic>
#include <mutex>
#include <string>

// What the WASAPI stream (ServerStreamWasapi.cpp) hears of the system's
// devices: a new default render device, or its own device gone. Apart from
// the stream so that the decision can be tested without a device.
namespace midisys {

// Told by the engine, on a thread of its own, when the default device changes
// or ours goes: it only sets the stream thread's event.
class tWasapiDeviceWatch : public IMMNotificationClient {
public:
    explicit tWasapiDeviceWatch(HANDLE changed) : changed_(changed) {}

    void Watch(const std::wstring& id)
    {
        std::lock_guard<std::mutex> g(lock_);
        id_ = id;
        why_.clear();
    }
    std::string Why() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return why_;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; } // owned by the stream
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IMMNotificationClient)) {
            *out = static_cast<IMMNotificationClient*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override
    {
        // The console role is the one the user sets as "the" default device.
        if (flow == eRender && role == eConsole)
            Tell(id, false, "the default sound device changed");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override
    {
        if (state != DEVICE_STATE_ACTIVE)
            Tell(id, true, "the sound device was removed or disabled");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override
    {
        Tell(id, true, "the sound device was removed or disabled");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

private:
    // `about`: the device the news is about. News of our device itself
    // (`ofOurs`) matters when it is ours; a new default when it is not.
    void Tell(LPCWSTR about, bool ofOurs, const char* why)
    {
        std::lock_guard<std::mutex> g(lock_);
        if (id_.empty() || !why_.empty())
            return;
        const bool ours = about && id_ == about;
        if (ours != ofOurs)
            return;
        why_ = why;
        SetEvent(changed_);
    }

    HANDLE changed_;
    mutable std::mutex lock_;
    std::wstring id_;
    std::string why_;
    std::atomic<ULONG> refs_{1};
};

} // namespace midisys
