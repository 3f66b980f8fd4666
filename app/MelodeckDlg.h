#pragma once

#include "app/ScreenKeys.h"
#include "hi/ConnectionTransports.h"
#include "link/OpenFailure.h"

#include <wx/eventfilter.h>
#include <wx/frame.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class wxChoice;
class wxGauge;
class wxMenu;
class wxPanel;
class wxScrollEvent;
class wxSlider;
class wxStaticText;
class wxTextCtrl;
class wxToggleButton;
class CKeyboardEngine;
struct tEngineSnapshot;
class CKeyboardWorkerThread;
class COutputOpener;
struct CKeyboardWorker;
class CNorvKeyboardCtrl;
class iPrompter;
class tKeyNotifyRelay;
class wxActivateEvent;
class wxIconizeEvent;
class wxShowEvent;
class wxThreadEvent;
struct tSettings;
struct tOutputSound;
namespace midisys {
class tRecordingFiles;
}

// The main window. A frame rather than a dialog, because only a frame carries
// a menu bar; it behaves as the dialog it stands for: fixed size, minimise
// box, Enter and Escape never close it, F1 does nothing, closing it ends the
// program.
class CMelodeckDlg : public wxFrame {
public:
    CMelodeckDlg();
    // Tests hand the engine transports of their own.
    explicit CMelodeckDlg(tTransportFactory transports);
    ~CMelodeckDlg() override;

    // Builds the window and its controls (hidden); InitControls then brings
    // them and the engine to life. settingsPath empty: the user's default
    // settings file.
    bool Create(const std::filesystem::path& settingsPath = {});

    void InitControls();
    void StartEngine();
    void StopEngine();
    void RefreshFromEngine();

    // Dialog units of the window's font to pixels.
    wxRect DialogRect(int x, int y, int width, int height) const;

    // Questions to the user go here; the window keeps its own prompter
    // unless one is set (tests).
    void SetPrompter(iPrompter* prompter) { prompter_ = prompter; }
    // An error box over this window.
    void ShowError(const wxString& text);

    CKeyboardEngine& GetEngine();
    bool IsWorkerRunning() const;
    wxPanel* GetPanel() const { return panel_; }
    CNorvKeyboardCtrl* GetKeyboard() const { return keyboard_; }
    const std::filesystem::path& GetDefaultSettingsPath() const { return defaultSettingsPath_; }
    const std::filesystem::path& GetCurrentSettingsPath() const { return currentSettingsPath_; }
    // File > Record...: true while a recording runs.
    bool IsRecording() const;
    // Ends the recording, its files whole; empty on success, else what failed.
    std::string StopRecording();
    // Which keys of the on-screen keyboard the user holds (0 = C .. 11 = B).
    bool IsScreenKeyHeld(int position) const;
    // Lets go of every key the user holds on the on-screen keyboard.
    void ReleaseScreenKeys();
    // True while a connect the user (or start-up) asked for is being tried
    // on the worker; the window goes on meanwhile and says so in its title.
    bool IsConnecting() const { return connecting_ != 0; }
    // True from the moment the window asks for a MIDI output until it has
    // heard how the open ended; the device opens on a thread of its own
    // meanwhile and the title says "Opening NAME…".
    bool IsOpeningOutput() const { return outputRequest_ != outputAnswered_; }
    // The program name an instrument button shows, before line wrapping.
    const wxString& GetInstrumentCaption(int index) const { return captions_.at(index); }

private:
    void CreateControls();
    void CreateMainMenu();
    void CreateInstrumentTips();
    void LoadDefaultSettings();
    // Start-up: the adapters in turn, then the serial port the user last chose.
    void ConnectFirstBoard();
    // Who asked for a connect: start-up goes on to its next name quietly,
    // Keyboard Input reports the outcome.
    enum class tConnectOrigin { StartUp, KeyboardInput };
    // Hands the worker a connect and returns; CheckConnect, on the refresh
    // timer, sees it end.
    void BeginConnect(const std::wstring& name, tConnectOrigin origin);
    void CheckConnect();
    void ReportKeyboardInputConnect(const std::wstring& chosen, bool connected, tOpenFailure openFailure);
    bool LoadSettingsFrom(const std::filesystem::path& path, bool reportDamage);
    void SaveSettingsTo(const std::filesystem::path& path);
    void SaveSettingsTo(const tSettings& settings, const std::filesystem::path& path);
    void ShowSaveFailure(const std::filesystem::path& path);
    // After a stop: an abandoned worker's engine is not touched again.
    void NoteStopped(bool abandoned);
    void SetInstrumentCaption(int index, const wxString& name);
    // The title without the recording mark.
    wxString ShownTitle(const tEngineSnapshot& shown) const;
    void ShowEffectLabels(int effect);
    // Hands the opener device deviceId (the output closes first) and returns.
    void OpenOutput(uint32_t deviceId);
    // On the window's thread: what the opener said about a request.
    void ShowOutputProgress(uint64_t request, const std::wstring& name, bool done, bool opened,
                            const tOutputSound& sound);
    // Says once per run when the output just opened cannot be heard.
    void WarnIfSilent(const tOutputSound& sound);
    void Shutdown();

    void OnCharHook(wxKeyEvent& event);
    void OnHelp(wxHelpEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnEffectChange(wxCommandEvent& event);
    void OnOctaveChange(wxCommandEvent& event);
    void OnVolumeScroll(wxScrollEvent& event);
    void OnFileOpen(wxCommandEvent& event);
    void OnFileSave(wxCommandEvent& event);
    void OnFileSaveAs(wxCommandEvent& event);
    void OnExit(wxCommandEvent& event);
    void OnDisconnect(wxCommandEvent& event);
    void BindDialogCommands();
    // Playing the on-screen keyboard with the mouse and the computer keyboard.
    class tComputerKeysFilter;
    void BindPlaying();
    bool OnComputerKey(wxKeyEvent& event);
    void StepOctave(int step);
    void PlayScreenKey(uint8_t position, bool pressed);
    void OnPlayKey(wxCommandEvent& event);
    void OnKeysReleasedByEngine(wxThreadEvent& event);
    void OnActivate(wxActivateEvent& event);
    void OnIconize(wxIconizeEvent& event);
    void OnShow(wxShowEvent& event);
    void OnKeyboardInput(wxCommandEvent& event);
    void OnMidiOutput(wxCommandEvent& event);
    void OnInstruments(wxCommandEvent& event);
    void OnMetronome(wxCommandEvent& event);
    void OnHelpTopics(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    // Recording (RecordingCommands.cpp).
    void AppendRecordingCommands(wxMenu* file);
    void OnRecord(wxCommandEvent& event);
    void OnStopRecording(wxCommandEvent& event);
    void ShowRecordingState();
    // From the refresh: a file that failed is shown at once.
    void CheckRecording();
    wxString WithRecordingMark(const wxString& title) const;

    wxPanel* panel_ = nullptr;
    wxSlider* volumeSlider_ = nullptr;
    wxSlider* effectSlider_ = nullptr;
    wxGauge* tempoBar_ = nullptr;
    wxChoice* effectBox_ = nullptr;
    wxChoice* octaveBox_ = nullptr;
    CNorvKeyboardCtrl* keyboard_ = nullptr;
    wxStaticText* effectLow_ = nullptr;
    wxStaticText* effectHigh_ = nullptr;
    wxTextCtrl* tempoBox_ = nullptr;
    std::array<wxToggleButton*, 12> instruments_{};
    std::array<wxString, 12> captions_;

    std::filesystem::path requestedSettingsPath_;
    std::filesystem::path defaultSettingsPath_;
    std::filesystem::path currentSettingsPath_;

    std::unique_ptr<iPrompter> ownPrompter_;
    iPrompter* prompter_ = nullptr;
    wxTimer refreshTimer_;
    // The connect under way: its request number (0 when none), its name and
    // who asked; at start-up the names still to try after it.
    // What the last refresh showed.
    std::unique_ptr<tEngineSnapshot> lastShown_;
    uint64_t lastConnecting_ = 0;
    uint64_t connecting_ = 0;
    std::wstring connectingName_;
    tConnectOrigin connectOrigin_ = tConnectOrigin::StartUp;
    std::vector<std::wstring> startNames_;
    // The newest output request and the newest whose end was heard (0: none);
    // what the title says of the output ("Opening NAME…", a failure), if anything.
    uint64_t outputRequest_ = 0;
    uint64_t outputAnswered_ = 0;
    wxString outputStatus_;
    // The embedded synth's sound server went away: the title says so until
    // it plays again.
    uint64_t noticeSeen_ = 0;
    bool soundGone_ = false;
    bool timerPeriodRaised_ = false;
    bool shutDown_ = false;
    bool workerAbandoned_ = false;
    bool silenceWarned_ = false;
    std::unique_ptr<midisys::tRecordingFiles> recording_;
    wxString recordingName_;
    bool recordingFailed_ = false;
    wxStaticText* recordMark_ = nullptr;

    // The block the worker thread shares and the engine's way to the
    // keyboard; left to the process when a worker will not stop, so that
    // the thread never touches freed memory. The relay outlives the engine.
    std::unique_ptr<tKeyNotifyRelay> keyRelay_;
    std::unique_ptr<CKeyboardWorker> worker_;
    std::unique_ptr<CKeyboardWorkerThread> workerThread_;
    // Opens the engine's output off the window's thread; goes before the engine.
    std::unique_ptr<COutputOpener> outputOpener_;

    tScreenKeys screenKeys_{[this](uint8_t position, bool pressed) { PlayScreenKey(position, pressed); }};
    std::unique_ptr<wxEventFilter> computerKeysFilter_;
    int octaveKeyHeld_ = 0; // the key code of z or x while it is down
};
