/* A MIDI output driver for Wine that plays nothing and remembers everything:
 * installed as winefake.drv in the test prefix and chosen with
 * HKCU\Software\Wine\Drivers Audio=fake, it is the one MIDI device the Windows
 * tests see. Every message it receives is kept with a time stamp, and the
 * test, which runs in the same process, takes the log through
 * FakeMidiTakeLog. A test that drives another program (Melodeck.exe) names a
 * file in MELODECK_FAKE_MIDI_LOG instead: each short message is appended
 * there as a line of hex bytes, "90 3C 7F". */
#include <windows.h>

#include <mmddk.h>
#include <mmsystem.h>

#include "FakeMidiLog.h"

/* winmm exports it; the mingw headers do not declare it. */
BOOL WINAPI DriverCallback(DWORD_PTR callback, DWORD flags, HDRVR device, DWORD message, DWORD_PTR user,
                           DWORD_PTR param1, DWORD_PTR param2);

#define LOG_CAPACITY 4096

static CRITICAL_SECTION gLock;
static tFakeMidiRecord gLog[LOG_CAPACITY];
static unsigned gCount;
static MIDIOPENDESC gOpen;
static DWORD gOpenFlags;
static DWORD gVolume = 0xFFFFFFFF;
static WCHAR gLogPath[MAX_PATH];

/* Opened for each line, so that the file is complete whenever the test
 * reads it and no handle outlives the driver. */
static void AppendShortMessage(DWORD message)
{
    char line[16];
    DWORD written;
    HANDLE file;
    int length;
    if (!gLogPath[0])
        return;
    length = wsprintfA(line, "%02X %02X %02X\r\n", (unsigned)(message & 0xFF),
                       (unsigned)((message >> 8) & 0xFF), (unsigned)((message >> 16) & 0xFF));
    file = CreateFileW(gLogPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    WriteFile(file, line, (DWORD)length, &written, NULL);
    CloseHandle(file);
}

static void Record(unsigned kind, DWORD value)
{
    LARGE_INTEGER now, freq;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&freq);
    EnterCriticalSection(&gLock);
    if (gCount < LOG_CAPACITY) {
        gLog[gCount].kind = kind;
        gLog[gCount].value = value;
        gLog[gCount].micros = (unsigned long long)(now.QuadPart * 1000000.0 / (double)freq.QuadPart);
        ++gCount;
    }
    LeaveCriticalSection(&gLock);
}

static void Notify(UINT message, DWORD_PTR param1)
{
    DriverCallback(gOpen.dwCallback, HIWORD(gOpenFlags), (HDRVR)gOpen.hMidi, message, gOpen.dwInstance,
                   param1, 0);
}

__declspec(dllexport) unsigned FakeMidiTakeLog(tFakeMidiRecord* out, unsigned capacity)
{
    EnterCriticalSection(&gLock);
    unsigned n = gCount < capacity ? gCount : capacity;
    for (unsigned i = 0; i < n; ++i)
        out[i] = gLog[i];
    gCount = 0;
    LeaveCriticalSection(&gLock);
    return n;
}

__declspec(dllexport) LRESULT CALLBACK
    DriverProc(DWORD_PTR id, HDRVR driver, UINT message, LPARAM p1, LPARAM p2)
{
    switch (message) {
    case DRV_LOAD:
    case DRV_FREE:
    case DRV_OPEN:
    case DRV_CLOSE:
    case DRV_ENABLE:
    case DRV_DISABLE:
        return 1;
    case DRV_QUERYCONFIGURE:
    case DRV_CONFIGURE:
        return 0;
    default:
        return DefDriverProc(id, driver, message, p1, p2);
    }
}

__declspec(dllexport) DWORD WINAPI
    modMessage(UINT device, UINT message, DWORD_PTR user, DWORD_PTR p1, DWORD_PTR p2)
{
    (void)user;
    if (message == MODM_GETNUMDEVS)
        return 1;
    if (message == DRVM_INIT || message == DRVM_EXIT || message == DRVM_ENABLE || message == DRVM_DISABLE)
        return MMSYSERR_NOERROR;
    if (device != 0)
        return MMSYSERR_BADDEVICEID;
    switch (message) {
    case MODM_GETDEVCAPS: {
        MIDIOUTCAPSW caps;
        ZeroMemory(&caps, sizeof caps);
        caps.wMid = 0xFF;
        caps.wPid = 1;
        caps.vDriverVersion = 0x100;
        lstrcpyW(caps.szPname, L"Melodeck Fake MIDI");
        caps.wTechnology = MOD_MIDIPORT;
        caps.wChannelMask = 0xFFFF;
        caps.dwSupport = MIDICAPS_VOLUME;
        CopyMemory((void*)p1, &caps, p2 < sizeof caps ? p2 : sizeof caps);
        return MMSYSERR_NOERROR;
    }
    case MODM_OPEN:
        gOpen = *(MIDIOPENDESC*)p1;
        gOpenFlags = (DWORD)p2;
        Record(kFakeMidiOpen, 0);
        Notify(MOM_OPEN, 0);
        return MMSYSERR_NOERROR;
    case MODM_CLOSE:
        Record(kFakeMidiClose, 0);
        Notify(MOM_CLOSE, 0);
        return MMSYSERR_NOERROR;
    case MODM_DATA:
        Record(kFakeMidiShort, (DWORD)p1);
        EnterCriticalSection(&gLock);
        AppendShortMessage((DWORD)p1);
        LeaveCriticalSection(&gLock);
        return MMSYSERR_NOERROR;
    case MODM_LONGDATA: {
        MIDIHDR* h = (MIDIHDR*)p1;
        Record(kFakeMidiLong, h->dwBufferLength);
        h->dwFlags = (h->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
        Notify(MOM_DONE, p1);
        return MMSYSERR_NOERROR;
    }
    case MODM_SETVOLUME:
        gVolume = (DWORD)p1;
        Record(kFakeMidiVolume, (DWORD)p1);
        return MMSYSERR_NOERROR;
    case MODM_GETVOLUME:
        *(DWORD*)p1 = gVolume;
        return MMSYSERR_NOERROR;
    case MODM_PREPARE:
        ((MIDIHDR*)p1)->dwFlags |= MHDR_PREPARED;
        return MMSYSERR_NOERROR;
    case MODM_UNPREPARE: {
        MIDIHDR* h = (MIDIHDR*)p1;
        if (h->dwFlags & MHDR_INQUEUE)
            return MIDIERR_STILLPLAYING;
        h->dwFlags &= ~MHDR_PREPARED;
        return MMSYSERR_NOERROR;
    }
    case MODM_RESET:
        Record(kFakeMidiReset, 0);
        return MMSYSERR_NOERROR;
    default:
        return MMSYSERR_NOTSUPPORTED;
    }
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        InitializeCriticalSection(&gLock);
        if (GetEnvironmentVariableW(L"MELODECK_FAKE_MIDI_LOG", gLogPath, MAX_PATH) >= MAX_PATH)
            gLogPath[0] = 0;
    }
    return TRUE;
}

/* Wine's mmdevapi loads the Audio driver first and, unless these four answer,
 * winmm never gets as far as its MIDI part. The driver offers no audio endpoints. */
__declspec(dllexport) int WINAPI GetPriority(void)
{
    return 3; /* preferred */
}

__declspec(dllexport) HRESULT WINAPI
    GetEndpointIDs(int flow, WCHAR*** ids, GUID** guids, UINT* count, UINT* defaultIndex)
{
    (void)flow;
    *ids = NULL;
    *guids = NULL;
    *count = 0;
    *defaultIndex = 0;
    return S_OK;
}

__declspec(dllexport) HRESULT WINAPI GetAudioEndpoint(void* key, void* device, void** client)
{
    (void)key;
    (void)device;
    (void)client;
    return E_NOTIMPL;
}

__declspec(dllexport) HRESULT WINAPI GetAudioSessionManager(void* device, void** manager)
{
    (void)device;
    (void)manager;
    return E_NOTIMPL;
}
