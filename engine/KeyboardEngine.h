#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/InheritingMutex.h"
#include "engine/KeyNotifyTarget.h"
#include "engine/MovingAverage.h"
#include "engine/RotaryDial.h"
#include "hi/HISerialInterface.h"
#include "link/DeviceWatch.h"
#include "midi/MidiOutput.h"

// What a connection attempt found, for tools that show it: what failed first
// ("cannot <step>" or "board refused: <check>"; empty on success) and the
// board's answers so far.
struct tConnectReport {
    std::string failedStep;
    int32_t code = 0;                              // the status code of a failed step; 0 for a refused check
    tOpenFailure openFailure = tOpenFailure::None; // why the device did not open, where the user can act
    tDeviceCaps deviceCaps;
    uint8_t channelCount = 0;
    uint8_t sliderCount = 0;
    uint8_t minSampleRate = 0;
    uint8_t maxSampleRate = 0;
};

// What the window shows, copied out at once so that it never waits on the
// engine while the worker talks to a board.
struct tEngineSnapshot {
    std::wstring connectedDevice; // empty while not connected
    std::wstring lostDevice;      // the board being looked for; empty otherwise
    float firmwareVersion = 0.0f;
    std::array<uint8_t, 12> presets{};
    uint8_t presetIndex = 0;
    uint8_t effectIndex = 0;
    uint8_t effectValue = 0;
    uint8_t tempo = 0;
    uint8_t outputVolume = 0;
    uint8_t octave = 0;

    bool operator==(const tEngineSnapshot&) const = default;
};

// Joins the board to the MIDI output: it is the MIDI port (port operations are
// called on the engine itself) and carries the musical state that decides what
// the board's touches sound like. One recursive lock guards the engine's state;
// every operation holds it throughout and may call the others. Under it the
// engine calls the port, which never calls back. Connection attempts (open,
// reset, the board's answers) run on the worker without that lock; a board
// that answered is swapped in under it; a MIDI output opens the same way
// (see OpenMidiOutput). So no caller ever waits on the lock for longer than
// a pass.
class CKeyboardEngine : public CMidiOutput {
public:
    static constexpr size_t kPresetCount = 12;
    static constexpr size_t kKeyCount = 12;
    static constexpr size_t kEffectCount = 3;
    static constexpr size_t kTouchChannelCount = 32;
    static constexpr uint8_t kEffectModulation = 0;
    static constexpr uint8_t kEffectPitchBend = 1;
    static constexpr uint8_t kEffectBalance = 2;
    static constexpr uint8_t kMinTempo = 40;
    static constexpr uint8_t kMaxTempo = 200;
    // The only board this program plays: its type and its sensors.
    static constexpr uint8_t kBoardType = 2;
    static constexpr uint8_t kBoardChannels = 32;
    static constexpr uint8_t kBoardSliders = 2;
    // How often a lost board is looked for again: every second while its
    // name is not listed; a name listed but silent is tried after 1, 2, 4 ..
    // up to 30 s. A device appearing anew has it tried at once.
    static constexpr uint32_t kLookForLostBoardMs = 1000;
    static constexpr uint32_t kLookForSilentBoardMaxMs = 30000;
    // The effect controller goes out when it changes, and again at most this
    // often, so a synth switched on late still learns it.
    static constexpr uint32_t kEffectRepeatMs = 1000;

    using Presets = std::array<uint8_t, kPresetCount>;

    CKeyboardEngine();
    // Tests hand in transports of their own.
    explicit CKeyboardEngine(tTransportFactory transports);
    ~CKeyboardEngine();
    CKeyboardEngine(const CKeyboardEngine&) = delete;
    CKeyboardEngine& operator=(const CKeyboardEngine&) = delete;

    // The board named as the device enumeration lists it: opened, examined,
    // and streaming when true. Always disconnects the previous board first
    // (and forgets a lost one). Worker thread only, like Disconnect, Poll and
    // LookForLostBoard. Runs without the engine's lock; AbandonAttempt ends it.
    // wanted, when given, is asked as the attempt begins, under the lock
    // AbandonAttempt takes: a request given up just before then fails at
    // once instead of running unseen by the abandon.
    bool Connect(const std::wstring& name, tConnectReport* report = nullptr,
                 const std::function<bool()>& wanted = {});
    // Any thread: a connection attempt under way fails at its next wait (a
    // reply, the reset pause), and a look for a lost board about to start is
    // put off to the next pass. For requests that must not wait on a board.
    void AbandonAttempt();
    // Silences what sounds, releases the shown keys and closes the board; a
    // lost board is no longer looked for. Always true.
    bool Disconnect();
    // One pass: the newest readings, translated. Restarts a stopped reader;
    // disconnects when the channel states cannot be read. A board whose
    // transport reports itself closed (unplugged, hung up) is lost: what
    // sounds is silenced, the keys released and the board closed, and its
    // name is kept for LookForLostBoard. True when another pass is due soon
    // without a new sample: the smoothed slider has not caught up yet.
    bool Poll();
    // While a board is lost, when due (see kLookForLostBoardMs): lists the
    // devices (opening none) and, when the lost name is among them, connects
    // to it. True when that connected it again.
    bool LookForLostBoard();
    // Milliseconds until LookForLostBoard is next due; UINT32_MAX while no
    // board is lost.
    uint32_t MsUntilNextLook() const;
    // Any thread: the devices changed (a by-id link or adapter entry made, a
    // port arrived); a lost board's name is then tried at once.
    void DevicesChanged();
    // The board that was lost and is being looked for; empty otherwise.
    std::wstring GetLostDeviceName() const;
    // Why the device of the last Connect did not open, where the user can act on it.
    tOpenFailure GetLastOpenFailure() const;
    bool IsConnected();
    // All the window shows, without waiting for a pass or an attempt.
    tEngineSnapshot GetSnapshot() const;
    // Empty, and 0, while not connected.
    std::wstring GetConnectedDeviceName() const;
    float GetFirmwareVersion() const;
    // What the last pass read (false before any): wheel and slider samples
    // and the 32 channel lists.
    bool GetLastReadings(uint16_t& wheelSample, uint16_t& sliderSample,
                         std::vector<std::vector<int32_t>>& channelStates) const;

    // Notified for every data frame the board's connection stores; see
    // tHISerialInterface::SetFrameSignal. The signal must outlive the engine.
    void SetReadingsSignal(sys::WakeSignal* signal);

    // nullptr: notifications are dropped. Once this returns the old target is
    // never called again, so a target need only outlive its replacement.
    void SetNotifyWindow(iKeyNotifyTarget* target);

    // One pass of the wheel and slider: the slider drives the selected effect,
    // sent on every pass; the wheel the metronome's tempo (see SetTempo).
    void ApplyControlReadings(uint16_t wheelSample, uint16_t sliderSample);
    // One pass of touch-channel states, one list per channel, newest state
    // first; an empty or missing list leaves its key or button as it was.
    void ApplyChannelReadings(std::span<const std::vector<int32_t>> channelStates);
    // A key of the on-screen keyboard (0 = C .. 11 = B) pressed or released by
    // the user, board or no board: the note the board's key at that position
    // plays in the current octave, with the same program and volume, shown
    // on the keyboard like the board's. The caller pairs each press with a
    // release; a position above 11 is ignored.
    void PlayScreenKey(uint8_t position, bool pressed);

    Presets GetPresets() const;
    // Programs above 127 are kept (they name no instrument) but never sent.
    void SetPresets(const Presets& presets);
    uint8_t GetPresetIndex() const;
    // An index above 11 is ignored: nothing changes and nothing is sent.
    void SelectPreset(uint8_t index);

    uint8_t GetEffectIndex() const;
    uint8_t GetEffectValue() const;
    // With reset, every effect goes back to its resting value and is sent.
    // An index above 2 leaves the selection as it was.
    void SelectEffect(uint8_t index, bool reset);
    void SetEffectValue(uint8_t value);
    bool SendEffect(uint8_t effect, uint8_t value);

    uint8_t GetOutputVolume() const;
    void SetOutputVolume(uint8_t volume);
    uint8_t GetOctave() const;
    // Silences what sounds; held keys stay held and release in the new octave.
    void SetOctave(uint8_t octave);
    uint8_t GetTempo() const;
    // Below 40 stops the metronome; above 200 plays 200. The stream hears
    // of it only when something changes.
    void SetTempo(uint8_t bpm);

    // Closes the output, opens the device and brings it to the engine's
    // volume, program and effects. The one operation that lets go of the
    // engine's lock in its middle: the device opens (up to the system's open
    // limit, and a SoundFont to load) without it, so nobody waits on the
    // lock meanwhile, and is swapped in under it. An open or close called in
    // between wins: this one then closes what it opened and answers false.
    // Its caller waits for the device; the window calls it through a
    // COutputOpener.
    bool OpenMidiOutput(uint32_t deviceId);
    bool CloseMidiOutput();

    void GetMetronome(int32_t& timeSignature, uint8_t& downbeat, uint8_t& upbeat, uint8_t& volume);
    // False, nothing changed, when a note or the volume lies above 127.
    bool SetMetronome(int32_t timeSignature, uint8_t downbeat, uint8_t upbeat, uint8_t volume);

private:
    enum class tAttempt { Connected, NotListed, Failed };
    // The whole attempt on a connection of its own, without the engine's lock.
    tAttempt Attempt(tHISerialInterface& connection, const std::wstring& name, tConnectReport& r);
    // Lists the devices (opening none) and finds name among them: -1 when absent.
    static int32_t FindListed(tHISerialInterface& connection, const std::wstring& name, tStatus& s);
    tAttempt ConnectWith(const std::wstring& name, tConnectReport& r, bool requested,
                         const std::function<bool()>& wanted = {});
    void Notify(uint32_t message, uintptr_t wParam, intptr_t lParam);
    // Disconnect without forgetting a lost board.
    void Release();
    bool SendSelectedProgram();
    // Copies what the window shows; the caller holds the engine's lock.
    void Publish();

    tTransportFactory transports_;
    sys::WakeSignal* readingsSignal_ = nullptr;
    iKeyNotifyTarget* notifyTarget_ = nullptr;
    std::unique_ptr<tHISerialInterface> connection_;
    std::wstring connectedDeviceName_;
    float firmwareVersion_ = 0.0f;
    std::wstring lostDeviceName_;
    uint32_t lastLookTick_ = 0;
    uint32_t lookIntervalMs_ = kLookForLostBoardMs;
    std::atomic<bool> devicesChanged_{false};
    // While a board is lost: tells when a device appears.
    std::unique_ptr<tDeviceWatch> deviceWatch_;
    tOpenFailure lastOpenFailure_ = tOpenFailure::None;
    // Counts the output's opens and closes: an open whose device took its
    // time adopts its stream only when nothing came in between.
    uint64_t outputChanges_ = 0;

    // The attempt under way, for AbandonAttempt from other threads.
    // The three locks the window shares with the real-time worker inherit
    // its priority (see InheritingMutex.h).
    tInheritingMutex attemptLock_;
    tHISerialInterface* attempt_ = nullptr;
    bool abandonPending_ = false;

    mutable tInheritingMutex snapshotLock_;
    tEngineSnapshot snapshot_;

    // What last went out of each effect, and when: -1 nothing yet.
    std::array<int16_t, kEffectCount> sentEffects_{-1, -1, -1};
    std::array<uint32_t, kEffectCount> effectSentTicks_{};
    // 1 while the instrument button is held: its program goes out once.
    std::array<uint8_t, kPresetCount> heldButtons_{};

    Presets presets_{0, 13, 19, 26, 40, 57, 65, 71, 75, 81, 94, 98};
    uint8_t selectedPreset_ = 0;
    uint8_t selectedEffect_ = kEffectModulation;
    uint8_t outputVolume_ = 127;
    uint8_t octave_ = 4;
    uint8_t tempo_ = 0;
    std::array<uint8_t, kEffectCount> effectValues_{0, 64, 64};
    // Touch channel of each key position, C first.
    std::array<uint8_t, kKeyCount> keyChannels_{5, 0, 6, 1, 7, 8, 2, 9, 3, 10, 4, 11};
    // Touch channel of each instrument button.
    std::array<uint8_t, kPresetCount> buttonChannels_{20, 21, 22, 23, 24, 25, 31, 30, 29, 28, 27, 26};
    // 1 while the key's note-on has not been answered by a note-off.
    std::array<uint8_t, kKeyCount> heldKeys_{};
    CMovingAverage sliderSmoother_{10};
    CRotaryDial wheelDial_;

    mutable tInheritingMutex lock_{true};
    std::vector<std::vector<int32_t>> channelStates_;
    std::vector<uint16_t> wheelSamples_;
    std::vector<uint16_t> sliderSamples_;
    bool haveReadings_ = false;
};
