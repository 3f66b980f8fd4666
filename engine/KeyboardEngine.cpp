#include "engine/KeyboardEngine.h"

#include <algorithm>

#include "engine/MapRange.h"
#include "hi/Protocol.h"
#include "sys/Clock.h"

namespace {

constexpr uint8_t kChannel = 0; // everything the board plays goes out on MIDI channel 1
constexpr uint8_t kMaxDataByte = 127;
constexpr uint8_t kControllerModulation = 1;
constexpr uint8_t kControllerPan = 10;
constexpr uint8_t kControllerResetAll = 121;
constexpr uint8_t kControllerAllNotesOff = 123;
constexpr uint8_t kNoteOnVelocity = 127;
constexpr std::array<uint8_t, CKeyboardEngine::kEffectCount> kRestingEffectValues{0, 64, 64};

int32_t DeviceVolume(uint8_t volume)
{
    return MapRange(volume, 0, 127, 0, 65535);
}

} // namespace

using Guard = std::lock_guard<tInheritingMutex>;

CKeyboardEngine::CKeyboardEngine() : CKeyboardEngine(tTransportFactory::Default()) {}

CKeyboardEngine::CKeyboardEngine(tTransportFactory transports)
    : transports_(std::move(transports)), connection_(std::make_unique<tHISerialInterface>(transports_)),
      channelStates_(kTouchChannelCount)
{
    SetMetronomeSettings(3, 76, 77, 64);
    heldKeys_.fill(0);
    // The tempo knob: 35..205 in steps of 7 degrees of wheel travel, starting
    // at its bottom stop, where the metronome is off.
    wheelDial_.SetRange(35, 205);
    wheelDial_.SetStepLimits(1, 45);
    wheelDial_.SetDivisor(7);
    wheelDial_.SetValue(35);
    Publish();
}

CKeyboardEngine::~CKeyboardEngine()
{
    Disconnect();
    CloseMidiOutput();
}

bool CKeyboardEngine::Connect(const std::wstring& name, tConnectReport* report,
                              const std::function<bool()>& wanted)
{
    tConnectReport local;
    tConnectReport& r = report ? *report : local;
    r = tConnectReport{};
    Disconnect();
    return ConnectWith(name, r, true, wanted) == tAttempt::Connected;
}

void CKeyboardEngine::AbandonAttempt()
{
    std::lock_guard<tInheritingMutex> g(attemptLock_);
    abandonPending_ = true;
    if (attempt_)
        attempt_->Abandon();
}

CKeyboardEngine::tAttempt CKeyboardEngine::ConnectWith(const std::wstring& name, tConnectReport& r,
                                                       bool requested, const std::function<bool()>& wanted)
{
    auto attempt = std::make_unique<tHISerialInterface>(transports_);
    attempt->SetFrameSignal(readingsSignal_);
    {
        std::lock_guard<tInheritingMutex> g(attemptLock_);
        // A request is what abandons; a look for a lost board gives way to it.
        if (requested)
            abandonPending_ = false;
        else if (abandonPending_)
            return tAttempt::Failed;
        // Given up before it was registered, an abandon would not reach it.
        if (wanted && !wanted()) {
            r.failedStep = "cancelled";
            return tAttempt::Failed;
        }
        attempt_ = attempt.get();
    }
    const tAttempt result = Attempt(*attempt, name, r);
    {
        std::lock_guard<tInheritingMutex> g(attemptLock_);
        attempt_ = nullptr;
    }
    if (result != tAttempt::Connected) {
        attempt->Disconnect();
        Guard g(lock_);
        lastOpenFailure_ = r.openFailure;
        return result;
    }
    Guard g(lock_);
    lastOpenFailure_ = r.openFailure;
    // The idle connection goes out, the board's comes in.
    connection_.swap(attempt);
    connectedDeviceName_ = name;
    lostDeviceName_.clear();
    deviceWatch_.reset();
    firmwareVersion_ = float(r.deviceCaps.firmwareMajor) + float(r.deviceCaps.firmwareMinor) / 100.0f;
    Publish();
    return result;
}

int32_t CKeyboardEngine::FindListed(tHISerialInterface& connection, const std::wstring& name, tStatus& s)
{
    const std::vector<std::wstring> none;
    connection.SetDeviceList(&none, s);
    connection.RefreshDevices(s);
    if (s.HasError())
        return -1;
    const std::vector<std::wstring>& devices = connection.DeviceNames();
    const auto found = std::find(devices.begin(), devices.end(), name);
    return found == devices.end() ? -1 : static_cast<int32_t>(found - devices.begin());
}

CKeyboardEngine::tAttempt CKeyboardEngine::Attempt(tHISerialInterface& connection, const std::wstring& name,
                                                   tConnectReport& r)
{
    tStatus s;
    // Every connection call does nothing once s holds an error, so the
    // sequence stops at the first failure; the rest only names it.
    auto failed = [&](const char* step) {
        if (!s.HasError())
            return false;
        r.failedStep = std::string("cannot ") + step;
        r.code = s.Code();
        return true;
    };
    auto refuse = [&](const char* check) {
        r.failedStep = std::string("board refused: ") + check;
        return tAttempt::Failed;
    };

    connection.SetHistoryDepth(1);
    const int32_t index = FindListed(connection, name, s);
    if (failed("enumerate the devices"))
        return tAttempt::Failed;
    if (index < 0) {
        r.failedStep = "cannot find the device in the device list";
        return tAttempt::NotListed;
    }
    connection.Connect(index, s);
    r.openFailure = connection.OpenFailure();
    if (failed("open the device"))
        return tAttempt::Failed;
    connection.StartReader(s);
    if (failed("start the receive thread"))
        return tAttempt::Failed;
    connection.GetDeviceCaps(r.deviceCaps, s, true);
    if (failed("read the device information"))
        return tAttempt::Failed;
    connection.ReadPlimCaps(s);
    r.channelCount = connection.GetChannelCount(s);
    r.sliderCount = connection.GetSliderCount(s);
    connection.GetSampleRateRange(r.minSampleRate, r.maxSampleRate, s);
    if (failed("read the sensing capabilities"))
        return tAttempt::Failed;
    if (r.deviceCaps.boardType != kBoardType)
        return refuse("board type is not 2");
    if (r.channelCount != kBoardChannels)
        return refuse("channel count is not 32");
    if (r.sliderCount != kBoardSliders)
        return refuse("slider count is not 2");

    connection.EnableDataKind(hi::kKindChannelStates, s);
    if (failed("enable the channel states"))
        return tAttempt::Failed;
    connection.EnableDataKind(hi::kKindSliders, s);
    if (failed("enable the slider positions"))
        return tAttempt::Failed;
    connection.SetSampleRate(r.maxSampleRate, s);
    if (failed("set the sample rate"))
        return tAttempt::Failed;
    connection.StartStreaming(1, 16, s);
    if (failed("start streaming"))
        return tAttempt::Failed;
    return tAttempt::Connected;
}

bool CKeyboardEngine::Disconnect()
{
    Guard g(lock_);
    lostDeviceName_.clear();
    deviceWatch_.reset();
    Release();
    return true;
}

void CKeyboardEngine::Release()
{
    Guard g(lock_);
    StopMetronome();
    SendControlChange(kControllerAllNotesOff, kChannel, 0);
    heldKeys_.fill(0);
    heldButtons_.fill(0);
    Notify(kReleaseAllKeysMessage, 0, 0);
    // The receive thread stops at once (it waits on its stop signal), so
    // this holds the lock only as long as closing the port takes.
    connection_->Disconnect();
    connectedDeviceName_.clear();
    firmwareVersion_ = 0.0f;
    Publish();
}

bool CKeyboardEngine::Poll()
{
    {
        // A request that came before this pass has been seen by now.
        std::lock_guard<tInheritingMutex> g(attemptLock_);
        abandonPending_ = false;
    }
    Guard g(lock_);
    if (!connection_->IsConnected()) {
        if (!connectedDeviceName_.empty()) {
            // The board went away under us: nothing may go on sounding for a
            // touch that will never be released.
            const std::wstring lost = connectedDeviceName_;
            Release();
            lostDeviceName_ = lost;
            lastLookTick_ = sys::TickCount();
            lookIntervalMs_ = kLookForLostBoardMs;
            deviceWatch_ = std::make_unique<tDeviceWatch>(lost, [this] { DevicesChanged(); });
            Publish();
        }
        return false;
    }
    tStatus s;
    if (!connection_->IsReaderRunning(s)) {
        // The reader stopped on an error: start it afresh and read next pass.
        s.Clear(true);
        connection_->StartReader(s);
        return false;
    }
    if (!connection_->GetSliderSamples(0, wheelSamples_, 1, s) || wheelSamples_.empty())
        return false;
    if (!connection_->GetSliderSamples(1, sliderSamples_, 1, s) || sliderSamples_.empty())
        return false;
    ApplyControlReadings(wheelSamples_.front(), sliderSamples_.front());
    for (auto& list : channelStates_)
        list.clear();
    if (!connection_->GetChannelStates(channelStates_, s)) {
        Disconnect();
        return false;
    }
    // The newest state leads, whatever depth the histories keep.
    for (auto& list : channelStates_)
        std::reverse(list.begin(), list.end());
    haveReadings_ = true;
    ApplyChannelReadings(channelStates_);
    Publish();
    const auto newest = static_cast<uint8_t>(MapRange(sliderSamples_.front(), 511, 0, 0, 127));
    return sliderSmoother_.GetAverage() != newest;
}

bool CKeyboardEngine::LookForLostBoard()
{
    std::wstring name;
    {
        Guard g(lock_);
        if (lostDeviceName_.empty())
            return false;
        const bool changed = devicesChanged_.exchange(false);
        if (!changed && sys::TickCount() - lastLookTick_ < lookIntervalMs_)
            return false;
        if (changed)
            lookIntervalMs_ = kLookForLostBoardMs;
        name = lostDeviceName_;
    }
    // Listing opens nothing; only the board's own name is then opened, and
    // all of it without the lock the window takes.
    tConnectReport r;
    const tAttempt result = ConnectWith(name, r, false);
    Guard g(lock_);
    if (result == tAttempt::Connected) {
        lookIntervalMs_ = kLookForLostBoardMs;
        return true;
    }
    // Not back yet: look again in a second. Back but not answering (a hung
    // board behind a working adapter): each try costs seconds of resets and
    // waits, so try it less and less often.
    if (result == tAttempt::Failed)
        lookIntervalMs_ = std::min(lookIntervalMs_ * 2, kLookForSilentBoardMaxMs);
    else
        lookIntervalMs_ = kLookForLostBoardMs;
    lastLookTick_ = sys::TickCount();
    return false;
}

uint32_t CKeyboardEngine::MsUntilNextLook() const
{
    Guard g(lock_);
    if (lostDeviceName_.empty())
        return UINT32_MAX;
    if (devicesChanged_.load())
        return 0;
    const uint32_t since = sys::TickCount() - lastLookTick_;
    return since >= lookIntervalMs_ ? 0 : lookIntervalMs_ - since;
}

void CKeyboardEngine::DevicesChanged()
{
    devicesChanged_.store(true);
    if (readingsSignal_)
        readingsSignal_->Notify();
}

tEngineSnapshot CKeyboardEngine::GetSnapshot() const
{
    std::lock_guard<tInheritingMutex> g(snapshotLock_);
    return snapshot_;
}

void CKeyboardEngine::Publish()
{
    // Assigned in place: the names keep their room, so the worker's pass,
    // which publishes every time, allocates nothing once a board plays.
    std::lock_guard<tInheritingMutex> g(snapshotLock_);
    tEngineSnapshot& s = snapshot_;
    s.connectedDevice = connectedDeviceName_;
    s.lostDevice = lostDeviceName_;
    s.firmwareVersion = firmwareVersion_;
    s.presets = presets_;
    s.presetIndex = selectedPreset_;
    s.effectIndex = selectedEffect_;
    s.effectValue = effectValues_[selectedEffect_];
    s.tempo = tempo_;
    s.outputVolume = outputVolume_;
    s.octave = octave_;
}

std::wstring CKeyboardEngine::GetLostDeviceName() const
{
    Guard g(lock_);
    return lostDeviceName_;
}

tOpenFailure CKeyboardEngine::GetLastOpenFailure() const
{
    Guard g(lock_);
    return lastOpenFailure_;
}

bool CKeyboardEngine::IsConnected()
{
    Guard g(lock_);
    return connection_->IsConnected() != 0;
}

std::wstring CKeyboardEngine::GetConnectedDeviceName() const
{
    Guard g(lock_);
    return connectedDeviceName_;
}

float CKeyboardEngine::GetFirmwareVersion() const
{
    Guard g(lock_);
    return firmwareVersion_;
}

bool CKeyboardEngine::GetLastReadings(uint16_t& wheelSample, uint16_t& sliderSample,
                                      std::vector<std::vector<int32_t>>& channelStates) const
{
    Guard g(lock_);
    if (!haveReadings_)
        return false;
    wheelSample = wheelSamples_.front();
    sliderSample = sliderSamples_.front();
    channelStates = channelStates_;
    return true;
}

void CKeyboardEngine::SetReadingsSignal(sys::WakeSignal* signal)
{
    Guard g(lock_);
    readingsSignal_ = signal;
    connection_->SetFrameSignal(signal);
}

void CKeyboardEngine::SetNotifyWindow(iKeyNotifyTarget* target)
{
    Guard g(lock_);
    notifyTarget_ = target;
}

void CKeyboardEngine::Notify(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (notifyTarget_)
        notifyTarget_->Post(message, wParam, lParam);
}

void CKeyboardEngine::ApplyControlReadings(uint16_t wheelSample, uint16_t sliderSample)
{
    Guard g(lock_);
    // Both sensors run the other way round from what the user expects.
    const auto sliderValue = static_cast<uint8_t>(MapRange(sliderSample, 511, 0, 0, 127));
    const auto wheelAngle = static_cast<uint16_t>(MapRange(wheelSample, 0, 359, 359, 0));
    sliderSmoother_.Add(sliderValue);
    wheelDial_.Update(wheelAngle);
    const int32_t dialValue = wheelDial_.GetValue();
    SetEffectValue(sliderSmoother_.GetAverage());
    // Nearest multiple of 5, so the tempo does not flicker between neighbours.
    SetTempo(static_cast<uint8_t>((dialValue + 2) / 5 * 5));
}

void CKeyboardEngine::ApplyChannelReadings(std::span<const std::vector<int32_t>> channelStates)
{
    Guard g(lock_);
    for (size_t p = 0; p < kKeyCount; ++p) {
        const size_t c = keyChannels_[p];
        if (c >= channelStates.size() || channelStates[c].empty())
            continue;
        const int32_t state = channelStates[c].front();
        // Computed at release time too, so a note held across an octave
        // change is released in the new octave.
        const int note = 12 * (octave_ + 1) + int(p);
        const uintptr_t keyNumber = kFirstKeyNumber + p;
        if (heldKeys_[p] == 0 && state == 1) {
            if (note <= kMaxDataByte)
                SendNote(1, kChannel, uint8_t(note), kNoteOnVelocity);
            Notify(kKeyStateMessage, keyNumber, 1);
            heldKeys_[p] = 1;
        } else if (heldKeys_[p] != 0 && state == 0) {
            if (note <= kMaxDataByte)
                SendNote(0, kChannel, uint8_t(note), 0);
            Notify(kKeyStateMessage, keyNumber, 0);
            heldKeys_[p] = 0;
        }
    }
    // A button selects its preset when pressed; held, it sends nothing more.
    // Of buttons pressed in the same pass the highest-numbered wins.
    for (size_t b = 0; b < kPresetCount; ++b) {
        const size_t c = buttonChannels_[b];
        if (c >= channelStates.size() || channelStates[c].empty())
            continue;
        const int32_t state = channelStates[c].front();
        if (state == 1 && heldButtons_[b] == 0)
            SelectPreset(uint8_t(b));
        if (state == 0 || state == 1)
            heldButtons_[b] = static_cast<uint8_t>(state);
    }
}

void CKeyboardEngine::PlayScreenKey(uint8_t position, bool pressed)
{
    Guard g(lock_);
    if (position >= kKeyCount)
        return;
    const int note = 12 * (octave_ + 1) + int(position);
    if (note <= kMaxDataByte)
        SendNote(pressed ? 1 : 0, kChannel, uint8_t(note), pressed ? kNoteOnVelocity : 0);
    // A key the board still holds stays shown held.
    if (pressed || heldKeys_[position] == 0)
        Notify(kKeyStateMessage, kFirstKeyNumber + position, pressed ? 1 : 0);
}

CKeyboardEngine::Presets CKeyboardEngine::GetPresets() const
{
    Guard g(lock_);
    return presets_;
}

void CKeyboardEngine::SetPresets(const Presets& presets)
{
    Guard g(lock_);
    presets_ = presets;
    SendSelectedProgram();
    Publish();
}

uint8_t CKeyboardEngine::GetPresetIndex() const
{
    Guard g(lock_);
    return selectedPreset_;
}

void CKeyboardEngine::SelectPreset(uint8_t index)
{
    Guard g(lock_);
    if (index >= kPresetCount)
        return;
    selectedPreset_ = index;
    SendSelectedProgram();
    Publish();
}

bool CKeyboardEngine::SendSelectedProgram()
{
    // A program above 127 (only from a damaged settings file) names no
    // instrument; the one sounding stays rather than a corrupt message.
    const uint8_t program = presets_[selectedPreset_];
    if (program > kMaxDataByte)
        return false;
    return SendProgramChange(kChannel, program);
}

uint8_t CKeyboardEngine::GetEffectIndex() const
{
    Guard g(lock_);
    return selectedEffect_;
}

uint8_t CKeyboardEngine::GetEffectValue() const
{
    Guard g(lock_);
    return effectValues_[selectedEffect_];
}

void CKeyboardEngine::SelectEffect(uint8_t index, bool reset)
{
    Guard g(lock_);
    if (reset) {
        effectValues_ = kRestingEffectValues;
        for (uint8_t e = 0; e < kEffectCount; ++e)
            SendEffect(e, effectValues_[e]);
    }
    if (index < kEffectCount)
        selectedEffect_ = index;
    Publish();
}

void CKeyboardEngine::SetEffectValue(uint8_t value)
{
    Guard g(lock_);
    effectValues_[selectedEffect_] = value;
    // Every pass comes here: an unchanged value goes out again at most once
    // every kEffectRepeatMs, not 200 times a second into every port and
    // recording.
    const bool repeat = sentEffects_[selectedEffect_] == value;
    if (!repeat || sys::TickCount() - effectSentTicks_[selectedEffect_] >= kEffectRepeatMs)
        SendEffect(selectedEffect_, value);
    Publish();
}

bool CKeyboardEngine::SendEffect(uint8_t effect, uint8_t value)
{
    Guard g(lock_);
    if (effect < kEffectCount) {
        sentEffects_[effect] = value;
        effectSentTicks_[effect] = sys::TickCount();
    }
    switch (effect) {
    case kEffectModulation:
        return SendControlChange(kControllerModulation, kChannel, std::min(value, kMaxDataByte));
    case kEffectPitchBend:
        return SendPitchBend(kChannel, static_cast<uint16_t>(MapRange(value, 0, 127, 0, 16383)));
    case kEffectBalance:
        return SendControlChange(kControllerPan, kChannel, std::min(value, kMaxDataByte));
    default:
        return false;
    }
}

uint8_t CKeyboardEngine::GetOutputVolume() const
{
    Guard g(lock_);
    return outputVolume_;
}

void CKeyboardEngine::SetOutputVolume(uint8_t volume)
{
    Guard g(lock_);
    outputVolume_ = volume;
    const auto v = static_cast<uint16_t>(DeviceVolume(volume));
    SetVolume(v, v);
    Publish();
}

uint8_t CKeyboardEngine::GetOctave() const
{
    Guard g(lock_);
    return octave_;
}

void CKeyboardEngine::SetOctave(uint8_t octave)
{
    Guard g(lock_);
    octave_ = octave;
    SendControlChange(kControllerAllNotesOff, kChannel, 0);
    Publish();
}

uint8_t CKeyboardEngine::GetTempo() const
{
    Guard g(lock_);
    return tempo_;
}

void CKeyboardEngine::SetTempo(uint8_t bpm)
{
    Guard g(lock_);
    if (bpm < kMinTempo)
        bpm = 0;
    else if (bpm > kMaxTempo)
        bpm = kMaxTempo;
    // Every pass comes here: only a change reaches the stream, so an idle
    // board wakes nothing. A stream that is not playing (opened afresh, say)
    // is told the tempo again before it starts.
    const bool changed = bpm != tempo_;
    tempo_ = bpm;
    const bool playing = IsMetronomePlaying();
    if (tempo_ != 0) {
        if (changed || !playing)
            SetMetronomeTempo(tempo_);
        if (!playing)
            StartMetronome();
    } else if (playing) {
        StopMetronome();
    }
    Publish();
}

bool CKeyboardEngine::OpenMidiOutput(uint32_t deviceId)
{
    uint64_t change = 0;
    {
        Guard g(lock_);
        CloseMidiOutput();
        change = outputChanges_;
    }
    // Without the lock: listing the devices and opening one may take seconds.
    if (deviceId >= GetNumDevices())
        return false;
    const midisys::tStreamHandle stream = OpenStream(deviceId);
    if (stream == 0)
        return false;
    Guard g(lock_);
    if (change != outputChanges_) {
        midisys::StreamClose(stream);
        return false;
    }
    if (!Adopt(stream))
        return false;
    ++outputChanges_;
    const auto v = static_cast<uint16_t>(DeviceVolume(outputVolume_));
    SetVolume(v, v);
    SendControlChange(kControllerResetAll, kChannel, 0);
    SendSelectedProgram();
    for (uint8_t e = 0; e < kEffectCount; ++e)
        SendEffect(e, effectValues_[e]);
    return true;
}

bool CKeyboardEngine::CloseMidiOutput()
{
    Guard g(lock_);
    ++outputChanges_;
    sentEffects_.fill(-1);
    return Close();
}

void CKeyboardEngine::GetMetronome(int32_t& timeSignature, uint8_t& downbeat, uint8_t& upbeat,
                                   uint8_t& volume)
{
    Guard g(lock_);
    uint32_t ts = 0;
    GetMetronomeSettings(ts, downbeat, upbeat, volume);
    timeSignature = static_cast<int32_t>(ts);
}

bool CKeyboardEngine::SetMetronome(int32_t timeSignature, uint8_t downbeat, uint8_t upbeat, uint8_t volume)
{
    Guard g(lock_);
    // The port writes these into the clicks unchecked; out of range they can
    // only come from a damaged settings file.
    if (downbeat > kMaxDataByte || upbeat > kMaxDataByte || volume > kMaxDataByte)
        return false;
    return SetMetronomeSettings(static_cast<uint32_t>(timeSignature), downbeat, upbeat, volume);
}
