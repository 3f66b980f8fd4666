#include "midi/FluidSynthSink.h"
#include "midi/JackMidiPorts.h"
#include "midi/MidiStreamBackend.h"
#include "midi/OwnMidiPort.h"
#include "midi/RtMidiPorts.h"

#include <alsa/asoundlib.h>

#include <mutex>

// Without platform MIDI streams every device plays through the software
// stream: the embedded synth first (where a SoundFont is installed), then the
// system's MIDI ports, our own port for other programs, and the JACK server's
// MIDI inputs.
namespace midisys::platform {

namespace {

// ALSA prints its own complaints (no card, no sequencer) to stderr on every
// probe; the synth reports what matters in one line of its own.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

void QuietAlsaOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&QuietAlsa); });
}

std::vector<std::shared_ptr<iMidiDevice>> Devices()
{
    QuietAlsaOnce();
    std::vector<std::shared_ptr<iMidiDevice>> devices;
    if (!FindSynthSoundFont().empty())
        devices.push_back(std::make_shared<tFluidSynthDevice>());
    for (auto& port : SystemMidiPorts())
        devices.push_back(std::move(port));
    if (auto own = OwnMidiPortDevice())
        devices.push_back(std::move(own));
    for (auto& port : JackMidiDestinations())
        devices.push_back(std::move(port));
    return devices;
}

} // namespace

uint32_t NumDevices()
{
    return static_cast<uint32_t>(Devices().size());
}

tResult DevCaps(uint32_t deviceId, tMidiOutCaps& caps)
{
    const auto devices = Devices();
    if (deviceId >= devices.size())
        return kBadDeviceId;
    FillCaps(*devices[deviceId], caps);
    return kNoError;
}

tResult Open(uint32_t deviceId, tStreamHandle handle, tDoneCallback callback, uintptr_t instance,
             std::shared_ptr<iMidiStream>& stream)
{
    const auto devices = Devices();
    if (deviceId >= devices.size())
        return kBadDeviceId;
    std::shared_ptr<iMidiSink> sink = devices[deviceId]->Open();
    if (!sink)
        return kAllocated;
    stream = OpenSoftStream(std::move(sink), nullptr, handle, callback, instance);
    return kNoError;
}

} // namespace midisys::platform

namespace midisys {

std::shared_ptr<iMidiDevice> RecordingSynthDevice(std::shared_ptr<tWavWriter> wav)
{
    platform::QuietAlsaOnce();
    if (FindSynthSoundFont().empty())
        return nullptr;
    tFluidSynthSink::tOptions options;
    options.record = std::move(wav);
    return std::make_shared<tFluidSynthDevice>(options);
}

std::shared_ptr<iMidiSink> RecordingSynthTap(std::shared_ptr<tWavWriter> wav)
{
    platform::QuietAlsaOnce();
    if (FindSynthSoundFont().empty())
        return nullptr;
    tFluidSynthSink::tOptions options;
    options.audioOutput = false;
    options.record = std::move(wav);
    auto synth = std::make_shared<tFluidSynthSink>(options);
    if (!synth->Loaded())
        return nullptr;
    return synth;
}

} // namespace midisys
