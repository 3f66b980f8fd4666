#include "app/MelodeckDlg.h"

#include "app/ControlStyle.h"
#include "app/FileNames.h"
#include "app/KeyNotifyRelay.h"
#include "app/MelodeckIds.h"
#include "app/OutputSound.h"
#include "app/Prompter.h"
#include "app/RememberedPort.h"
#include "app/SettingsPath.h"
#include "engine/KeyboardWorker.h"
#include "engine/OutputOpener.h"
#include "link/Tarvik.h"
#include "link/TarvikTransport.h"
#include "midi/RecordingFiles.h"
#include "res/MelodeckIcon.xpm.h"
#include "settings/MidiNames.h"
#include "settings/SettingsFile.h"
#include "settings/StopAndSave.h"
#include "sys/Clock.h"
#include "ui/DialogTemplate.h"
#include "ui/NorvKeyboardCtrl.h"

#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/iconbndl.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textwrapper.h>
#include <wx/tglbtn.h>
#include <wx/tooltip.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <span>
#include <vector>

using namespace melodeck_ids;

namespace {

constexpr int kDialogWidth = 620;
constexpr int kDialogHeight = 198;
const wxString kTitle = "Norv Melodeck";

// What a worker that never stopped may still use: never freed, and kept
// reachable, so that leak checkers see it is left on purpose.
template <typename T> void LeaveToTheProcess(std::unique_ptr<T>& owned)
{
    static auto* kept = new std::vector<const void*>;
    kept->push_back(owned.release());
}

constexpr int kTempoMin = 40;
constexpr int kTempoMax = 200;
constexpr int kStopWaitMs = 5000;

// What the user is told when the output cannot be heard; empty when it can.
wxString SilenceWarning(const tOutputSound& sound)
{
    switch (sound.problem) {
    case tOutputSound::tProblem::NoSoundFont:
        return "The embedded synth found no SoundFont, so nothing you play can be heard.\n\n" +
               wxString(SoundFontAdvice()) + ", or choose another MIDI output under Options > MIDI Output.";
    case tOutputSound::tProblem::NoAudioOutput: {
        wxString text =
            "The embedded synth could not open an audio output, so nothing you play can be heard.";
        if (!sound.reason.empty())
            text += "\n\nFluidSynth says: " + wxString::FromUTF8(sound.reason);
        return text + "\n\nChoose another MIDI output under Options > MIDI Output.";
    }
    case tOutputSound::tProblem::None:
        break;
    }
    return {};
}

// True when the file at path holds exactly these bytes.
bool FileHolds(const std::filesystem::path& path, std::span<const uint8_t> bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::vector<char> held(bytes.size() + 1);
    in.read(held.data(), static_cast<std::streamsize>(held.size()));
    return static_cast<size_t>(in.gcount()) == bytes.size() &&
           std::equal(bytes.begin(), bytes.end(), held.begin(),
                      [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

// Splits a caption into the lines a multi-line push button shows.
class CaptionWrapper : public wxTextWrapper {
public:
    wxString Wrap(wxWindow* window, const wxString& text, int width)
    {
        result_.clear();
        wxTextWrapper::Wrap(window, text, width);
        return result_;
    }

protected:
    void OnOutputLine(const wxString& line) override { result_ += line; }
    void OnNewLine() override { result_ += '\n'; }

private:
    wxString result_;
};

} // namespace

CMelodeckDlg::CMelodeckDlg() : CMelodeckDlg(tTransportFactory::Default()) {}

CMelodeckDlg::CMelodeckDlg(tTransportFactory transports)
    : ownPrompter_(std::make_unique<CDialogPrompter>()), prompter_(ownPrompter_.get()),
      keyRelay_(std::make_unique<tKeyNotifyRelay>()),
      worker_(std::make_unique<CKeyboardWorker>(std::move(transports))),
      workerThread_(std::make_unique<CKeyboardWorkerThread>()),
      outputOpener_(
          std::make_unique<COutputOpener>(worker_->engine, [this](const COutputOpener::tProgress& p) {
              // On the opener's thread: whether it can be heard is asked here too,
              // since asking lists the devices.
              const tOutputSound sound = p.done ? CheckOutputSound(p.deviceId, p.opened) : tOutputSound{};
              CallAfter([this, p, sound] { ShowOutputProgress(p.request, p.name, p.done, p.opened, sound); });
          }))
{
}

CMelodeckDlg::~CMelodeckDlg()
{
    Shutdown();
    // The keyboard goes with the window's children, after this body; the
    // engine's last notifications must not reach it.
    keyRelay_->Detach();
    if (workerAbandoned_) {
        // The thread still holds the block, its thread object and the relay.
        LeaveToTheProcess(keyRelay_);
        LeaveToTheProcess(worker_);
        LeaveToTheProcess(workerThread_);
    }
}

CKeyboardEngine& CMelodeckDlg::GetEngine()
{
    return worker_->engine;
}

bool CMelodeckDlg::Create(const std::filesystem::path& settingsPath)
{
    requestedSettingsPath_ = settingsPath;
    // The layout is given in dialog units of the dialogs' font.
    SetFont(DialogTemplateFont());
    const long style = wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX;
    if (!wxFrame::Create(nullptr, kMainDialog, kTitle, wxDefaultPosition, wxDefaultSize, style))
        return false;

    wxIconBundle icons;
    icons.AddIcon(wxIcon(kMelodeckIcon16));
    icons.AddIcon(wxIcon(kMelodeckIcon32));
    icons.AddIcon(wxIcon(kMelodeckIcon48));
    SetIcons(icons);

    static const bool styled = (ApplyCompactControlStyle(), true);
    (void)styled;
    panel_ = new wxPanel(this, wxID_ANY);
    panel_->SetFont(GetFont());
    CreateMainMenu();
    CreateControls();
    SetClientSize(DialogRect(0, 0, kDialogWidth, kDialogHeight).GetSize());

    refreshTimer_.SetOwner(this, kRefreshTimer);
    Bind(wxEVT_TIMER, &CMelodeckDlg::OnTimer, this, kRefreshTimer);
    Bind(wxEVT_CHAR_HOOK, &CMelodeckDlg::OnCharHook, this);
    Bind(wxEVT_HELP, &CMelodeckDlg::OnHelp, this);
    Bind(wxEVT_CLOSE_WINDOW, &CMelodeckDlg::OnClose, this);
    Bind(wxEVT_CHOICE, &CMelodeckDlg::OnEffectChange, this, kEffectBox);
    Bind(wxEVT_CHOICE, &CMelodeckDlg::OnOctaveChange, this, kOctaveBox);
    Bind(wxEVT_SCROLL_THUMBRELEASE, &CMelodeckDlg::OnVolumeScroll, this, kVolumeSlider);
    Bind(wxEVT_SCROLL_CHANGED, &CMelodeckDlg::OnVolumeScroll, this, kVolumeSlider);
    Bind(wxEVT_MENU, &CMelodeckDlg::OnFileOpen, this, MenuId(kFileOpen));
    Bind(wxEVT_MENU, &CMelodeckDlg::OnFileSave, this, MenuId(kFileSave));
    Bind(wxEVT_MENU, &CMelodeckDlg::OnFileSaveAs, this, MenuId(kFileSaveAs));
    Bind(wxEVT_MENU, &CMelodeckDlg::OnExit, this, MenuId(kExit));
    Bind(wxEVT_MENU, &CMelodeckDlg::OnDisconnect, this, MenuId(kDisconnect));
    BindDialogCommands();
    BindPlaying();
    return true;
}

wxRect CMelodeckDlg::DialogRect(int x, int y, int width, int height) const
{
    const wxWindow* reference = panel_ ? static_cast<const wxWindow*>(panel_) : this;
    const wxPoint pos = reference->ConvertDialogToPixels(wxPoint(x, y));
    const wxSize size = reference->ConvertDialogToPixels(wxSize(width, height));
    return wxRect(pos, size);
}

void CMelodeckDlg::CreateMainMenu()
{
    auto* file = new wxMenu;
    file->Append(MenuId(kFileOpen), "&Open");
    file->Append(MenuId(kFileSave), "&Save");
    file->Append(MenuId(kFileSaveAs), "Save &As");
    file->AppendSeparator();
    AppendRecordingCommands(file);
    file->AppendSeparator();
    file->Append(MenuId(kExit), "E&xit");

    auto* options = new wxMenu;
    options->Append(MenuId(kKeyboardInput), "Keyboard Input...");
    options->Append(MenuId(kMidiOutput), "MIDI Output...");
    options->AppendSeparator();
    options->Append(MenuId(kDisconnect), "Disconnect");

    auto* customize = new wxMenu;
    customize->Append(MenuId(kInstruments), "Instruments...");
    customize->Append(MenuId(kMetronome), "Metronome...");

    auto* help = new wxMenu;
    help->Append(MenuId(kHelpTopics), "&Help Topics");
    help->Append(MenuId(kAbout), "&About");

    auto* bar = new wxMenuBar;
    bar->Append(file, "&File");
    bar->Append(options, "&Options");
    bar->Append(customize, "&Customize");
    bar->Append(help, "&Help");
    SetMenuBar(bar);
}

void CMelodeckDlg::CreateControls()
{
    wxWindow* p = panel_;
    auto at = [this](int x, int y, int w, int h) { return DialogRect(x, y, w, h); };
    auto label = [&](int id, const wxString& text, wxRect r) {
        return new wxStaticText(p, id, text, r.GetPosition(), r.GetSize(), wxST_NO_AUTORESIZE);
    };

    // The group box first, so the controls inside it stack above it.
    wxRect r = at(7, 7, 606, 166);
    new wxStaticBox(p, wxID_ANY, "Tarvik Melodeck DC", r.GetPosition(), r.GetSize());

    label(wxID_ANY, "Effect:", at(24, 21, 23, 8));
    r = at(17, 31, 18, 137);
    effectSlider_ =
        new wxSlider(p, kEffectSlider, 0, 0, 127, r.GetPosition(), r.GetSize(), wxSL_VERTICAL | wxSL_BOTH);
    effectSlider_->Disable();
    effectHigh_ = label(kEffectHigh, "100%", at(36, 34, 28, 8));
    effectLow_ = label(kEffectLow, "0%", at(36, 157, 28, 8));

    label(wxID_ANY, "Instrument:", at(193, 21, 39, 8));
    static constexpr int kColumns[6] = {69, 117, 165, 213, 261, 309};
    for (int i = 0; i < kInstrumentCount; ++i) {
        r = at(kColumns[i % 6], i < 6 ? 33 : 64, 48, 31);
        instruments_[i] = new wxToggleButton(p, kFirstInstrument + i, wxString::Format("%d", i + 1),
                                             r.GetPosition(), r.GetSize());
        instruments_[i]->Disable();
    }

    label(wxID_ANY, "Tempo (bpm):", at(189, 119, 46, 8));
    r = at(173, 131, 77, 14);
    tempoBar_ = new wxGauge(p, kTempoBar, 160, r.GetPosition(), r.GetSize(), wxGA_HORIZONTAL);
    r = at(253, 131, 21, 14);
    tempoBox_ = new wxTextCtrl(p, kTempoBox, "", r.GetPosition(), r.GetSize());
    // Where the platform's text box pads more than the template allowed for
    // (GTK's does), it grows to the right so that "200" is shown whole.
    const int tempoWidth = tempoBox_->GetSizeFromTextSize(tempoBox_->GetTextExtent("200")).x;
    if (tempoWidth > r.width)
        tempoBox_->SetSize(tempoWidth, r.height);
    tempoBox_->Disable();

    label(wxID_ANY, "Keyboard:", at(467, 21, 34, 8));
    r = at(363, 33, 243, 132);
    keyboard_ = new CNorvKeyboardCtrl(p, kKeyboard, r.GetPosition(), r.GetSize());
    keyboard_->Disable();

    label(wxID_ANY, "Effect:", at(10, 181, 23, 8));
    r = at(38, 179, 52, 147);
    const wxString effects[] = {"Modulation", "Pitch-Bend", "Balance"};
    effectBox_ = new wxChoice(p, kEffectBox, r.GetPosition(), wxSize(r.width, -1), 3, effects);

    label(wxID_ANY, "Octave:", at(363, 181, 27, 8));
    r = at(395, 179, 28, 129);
    const wxString octaves[] = {"C1", "C2", "C3", "C4", "C5", "C6", "C7"};
    octaveBox_ = new wxChoice(p, kOctaveBox, r.GetPosition(), wxSize(r.width, -1), 7, octaves);

    label(wxID_ANY, "Volume:", at(438, 181, 26, 8));
    r = at(464, 177, 147, 16);
    volumeSlider_ =
        new wxSlider(p, kVolumeSlider, 0, 0, 127, r.GetPosition(), r.GetSize(), wxSL_HORIZONTAL | wxSL_BOTH);
}

void CMelodeckDlg::OnCharHook(wxKeyEvent& event)
{
    // Enter and Escape never close the window.
    switch (event.GetKeyCode()) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
    case WXK_ESCAPE:
        return;
    default:
        event.Skip();
    }
}

void CMelodeckDlg::OnHelp(wxHelpEvent&)
{
    // F1 does nothing.
}

void CMelodeckDlg::InitControls()
{
    SetTitle(kTitle);
    timerPeriodRaised_ = sys::BeginTimerPeriod();
    tempoBar_->SetRange(kTempoMax - kTempoMin);
    effectSlider_->SetRange(0, 127);
    volumeSlider_->SetRange(0, 127);
    effectBox_->SetSelection(0);
    volumeSlider_->SetValue(127);
    octaveBox_->SetSelection(3);
    CreateInstrumentTips();
    LoadDefaultSettings();
    refreshTimer_.Start(kRefreshPeriodMs);
    StartEngine();
}

void CMelodeckDlg::CreateInstrumentTips()
{
    for (wxToggleButton* button : instruments_)
        button->SetToolTip("Instrument");
}

void CMelodeckDlg::LoadDefaultSettings()
{
    defaultSettingsPath_ = requestedSettingsPath_.empty() ? DefaultSettingsPath() : requestedSettingsPath_;
    // A damaged default file leaves the defaults in force; the file is
    // replaced at exit.
    if (!defaultSettingsPath_.empty())
        LoadSettingsFrom(defaultSettingsPath_, false);
}

bool CMelodeckDlg::IsWorkerRunning() const
{
    return workerThread_->IsRunning();
}

void CMelodeckDlg::StartEngine()
{
    if (workerThread_->IsRunning())
        return;
    CKeyboardWorker& block = *worker_;
    block.stopRequest.Clear();
    block.disconnectRequest.Clear();
    block.connects.Clear();
    keyRelay_->SetTarget(keyboard_);
    block.engine.SetNotifyWindow(keyRelay_.get());
    // The window shows at once and says what it opens meanwhile.
    outputOpener_->Start();
    OpenOutput(0);
    // Without a worker nothing would ever serve a request: the program then
    // runs unconnected.
    if (workerThread_->Start(block))
        ConnectFirstBoard();
}

void CMelodeckDlg::ConnectFirstBoard()
{
    // The adapters in turn, then the serial port the user chose before;
    // serial ports are never probed at random. The window shows at once and
    // says it is connecting while the worker tries them.
    startNames_.clear();
    tarvik::CTarvik adapters;
    const uint32_t count = adapters.GetConnectedTarvikDeviceNum();
    for (uint32_t i = 0; i < count; ++i) {
        std::array<char, tarvik::kSerialNumberSize> serial{};
        if (adapters.GetTarvikSerialNumber(i, serial.data()) != tarvik::kOk)
            continue;
        serial.back() = '\0';
        startNames_.push_back(AdapterName(serial.data()));
    }
    const std::wstring port = remembered_port::Read(remembered_port::FileBeside(defaultSettingsPath_));
    if (!port.empty())
        startNames_.push_back(port);
    if (startNames_.empty())
        return;
    const std::wstring first = startNames_.front();
    startNames_.erase(startNames_.begin());
    BeginConnect(first, tConnectOrigin::StartUp);
}

void CMelodeckDlg::BeginConnect(const std::wstring& name, tConnectOrigin origin)
{
    // A newer request overtakes the one under way, which then ends unreported.
    connecting_ = workerThread_->PostConnect(name);
    connectingName_ = name;
    connectOrigin_ = origin;
    if (connecting_ == 0) {
        startNames_.clear();
        if (origin == tConnectOrigin::KeyboardInput)
            ReportKeyboardInputConnect(name, false, tOpenFailure::None);
    }
    RefreshFromEngine();
}

void CMelodeckDlg::CheckConnect()
{
    tConnectRequests::tOutcome outcome;
    if (connecting_ == 0 || !workerThread_->ConnectServed(connecting_, &outcome))
        return;
    connecting_ = 0;
    const std::wstring name = connectingName_;
    if (outcome.cancelled) {
        startNames_.clear();
        return;
    }
    if (connectOrigin_ == tConnectOrigin::KeyboardInput) {
        ReportKeyboardInputConnect(name, outcome.connected, outcome.openFailure);
        return;
    }
    // Start-up reports nothing; a name that did not connect hands over to the next.
    if (outcome.connected || startNames_.empty()) {
        startNames_.clear();
        return;
    }
    const std::wstring next = startNames_.front();
    startNames_.erase(startNames_.begin());
    BeginConnect(next, tConnectOrigin::StartUp);
}

void CMelodeckDlg::StopEngine()
{
    if (workerThread_->IsRunning())
        NoteStopped(workerThread_->Stop() == CKeyboardWorkerThread::tStopResult::Abandoned);
}

void CMelodeckDlg::NoteStopped(bool abandoned)
{
    if (abandoned) {
        // The thread still holds the block and may hold the engine's lock:
        // the engine is not touched again, and the keyboard is cut off
        // through the relay.
        keyRelay_->Detach();
        workerAbandoned_ = true;
    }
}

void CMelodeckDlg::RefreshFromEngine()
{
    // A copy the engine keeps up to date: the refresh never waits for a
    // pass or for a board that is being connected.
    const tEngineSnapshot shown = worker_->engine.GetSnapshot();
    CheckRecording();
    // Idle, nothing changes from one refresh to the next: the controls are
    // left alone, which is most of what an idle window costs.
    if (lastShown_ && *lastShown_ == shown && lastConnecting_ == connecting_) {
        const wxString title = WithRecordingMark(ShownTitle(shown));
        if (GetTitle() != title)
            SetTitle(title);
        return;
    }
    lastShown_ = std::make_unique<tEngineSnapshot>(shown);
    lastConnecting_ = connecting_;
    const uint8_t selected = shown.presetIndex;
    const auto& presets = shown.presets;
    const uint8_t effectValue = shown.effectValue;
    const uint8_t tempo = shown.tempo;

    for (int i = 0; i < kInstrumentCount; ++i) {
        const bool checked = i == selected;
        if (instruments_[i]->GetValue() != checked)
            instruments_[i]->SetValue(checked);
    }
    for (int i = 0; i < kInstrumentCount; ++i) {
        std::wstring name;
        if (!GetProgramName(0, presets[i], name))
            name.clear();
        SetInstrumentCaption(i, wxString(name));
    }

    const int effectPosition = effectSlider_->GetMax() - effectValue;
    if (effectSlider_->GetValue() != effectPosition)
        effectSlider_->SetValue(effectPosition);
    const wxString tempoText = wxString::Format("%d", tempo);
    if (tempoBox_->GetValue() != tempoText)
        tempoBox_->ChangeValue(tempoText);
    const int bar = tempo < kTempoMin ? 0 : std::min<int>(tempo, kTempoMax) - kTempoMin;
    if (tempoBar_->GetValue() != bar)
        tempoBar_->SetValue(bar);

    const wxString title = WithRecordingMark(ShownTitle(shown));
    if (GetTitle() != title)
        SetTitle(title);
}

wxString CMelodeckDlg::ShownTitle(const tEngineSnapshot& shown) const
{
    wxString title = kTitle;
    if (connecting_ != 0)
        title += " - Connecting to " + wxString(connectingName_) + "...";
    else if (!shown.connectedDevice.empty())
        title += " - " + wxString(shown.connectedDevice);
    if (!outputStatus_.empty())
        title += " - " + outputStatus_;
    else if (soundGone_)
        title += " - No sound server: plays again when one answers";
    return title;
}

void CMelodeckDlg::SetInstrumentCaption(int index, const wxString& name)
{
    if (captions_[index] == name && instruments_[index]->GetToolTipText() == name)
        return;
    captions_[index] = name;
    wxToggleButton* button = instruments_[index];
    // Push buttons wrap nothing by themselves; the caption is broken into
    // lines the button's width holds, as a multi-line button would.
    const int width = button->GetSize().x - 8;
    button->SetLabel(wxControl::EscapeMnemonics(CaptionWrapper().Wrap(button, name, width)));
    button->SetToolTip(name);
}

void CMelodeckDlg::ShowEffectLabels(int effect)
{
    static const char* const kLow[] = {"0%", "-", "L"};
    static const char* const kHigh[] = {"100%", "+", "R"};
    if (effect < 0 || effect > 2)
        return;
    effectLow_->SetLabel(kLow[effect]);
    effectHigh_->SetLabel(kHigh[effect]);
}

void CMelodeckDlg::OpenOutput(uint32_t deviceId)
{
    const uint64_t request = outputOpener_->Post(deviceId);
    if (request != 0) {
        outputRequest_ = request;
        return;
    }
    // No opener thread could be started: the window waits this once.
    CKeyboardEngine& engine = worker_->engine;
    WarnIfSilent(CheckOutputSound(deviceId, engine.OpenMidiOutput(deviceId)));
}

void CMelodeckDlg::ShowOutputProgress(uint64_t request, const std::wstring& name, bool done, bool opened,
                                      const tOutputSound& sound)
{
    // An older request's news: the newest one speaks for the output.
    if (shutDown_ || request != outputRequest_)
        return;
    if (!done) {
        outputStatus_ = name.empty() ? wxString() : "Opening " + wxString(name) + wxString(L"\u2026");
    } else {
        outputAnswered_ = request;
        // An id outside the list (nothing to choose) opens nothing and says nothing.
        outputStatus_ = opened || name.empty() ? wxString() : "Could not open " + wxString(name);
        if (!opened && !name.empty() && sound.problem == tOutputSound::tProblem::NoSoundFont)
            outputStatus_ += ": no SoundFont";
        WarnIfSilent(sound);
    }
    RefreshFromEngine();
}

void CMelodeckDlg::WarnIfSilent(const tOutputSound& sound)
{
    if (silenceWarned_)
        return;
    const wxString text = SilenceWarning(sound);
    if (text.empty())
        return;
    silenceWarned_ = true;
    // From the event loop: at start-up the window shows first.
    CallAfter([this, text] { prompter_->ShowMessage(this, text, "Warning", wxOK | wxICON_WARNING); });
}

void CMelodeckDlg::OnTimer(wxTimerEvent& event)
{
    CheckConnect();
    const tOutputNotice notice = LatestOutputNotice();
    if (notice.number != noticeSeen_) {
        noticeSeen_ = notice.number;
        soundGone_ = notice.silent;
    }
    RefreshFromEngine();
    event.Skip();
}

void CMelodeckDlg::OnEffectChange(wxCommandEvent&)
{
    const int index = effectBox_->GetSelection();
    if (index < 0)
        return;
    CKeyboardEngine& engine = worker_->engine;
    // The newly chosen effect takes over the old one's value, so the slider
    // position carries over.
    const uint8_t value = engine.GetEffectValue();
    engine.SelectEffect(static_cast<uint8_t>(index), true);
    engine.SetEffectValue(value);
    ShowEffectLabels(index);
}

void CMelodeckDlg::OnOctaveChange(wxCommandEvent&)
{
    const int index = octaveBox_->GetSelection();
    if (index >= 0)
        worker_->engine.SetOctave(static_cast<uint8_t>(index + 1));
}

void CMelodeckDlg::OnVolumeScroll(wxScrollEvent& event)
{
    // Only a released thumb or the end of tracking sets the volume; dragging
    // alone does not.
    worker_->engine.SetOutputVolume(static_cast<uint8_t>(std::clamp(volumeSlider_->GetValue(), 0, 127)));
    event.Skip();
}

void CMelodeckDlg::OnFileOpen(wxCommandEvent&)
{
    wxString path;
    if (!prompter_->ChooseOpenPath(this, path))
        return;
    // Where Save writes does not change.
    LoadSettingsFrom(ToPath(path), true);
}

void CMelodeckDlg::OnFileSave(wxCommandEvent& event)
{
    if (currentSettingsPath_.empty()) {
        OnFileSaveAs(event);
        return;
    }
    SaveSettingsTo(currentSettingsPath_);
}

void CMelodeckDlg::OnFileSaveAs(wxCommandEvent&)
{
    wxString path;
    if (!prompter_->ChooseSavePath(this, path))
        return;
    currentSettingsPath_ = ToPath(path);
    SaveSettingsTo(currentSettingsPath_);
}

bool CMelodeckDlg::LoadSettingsFrom(const std::filesystem::path& path, bool reportDamage)
{
    // A file that cannot be opened is passed over in silence, as always; a
    // damaged one is applied not at all.
    const tSettingsResult result = LoadSettings(worker_->engine, path);
    if (result == tSettingsResult::Damaged && reportDamage) {
        prompter_->ShowMessage(
            this,
            wxString::Format("%s is not a Melodeck settings file.\n\nNothing was changed.", FromPath(path)),
            kTitle, wxOK | wxICON_ERROR);
    }
    return result == tSettingsResult::Ok;
}

void CMelodeckDlg::SaveSettingsTo(const std::filesystem::path& path)
{
    SaveSettingsTo(ReadEngineSettings(worker_->engine), path);
}

void CMelodeckDlg::SaveSettingsTo(const tSettings& settings, const std::filesystem::path& path)
{
    if (SaveSettings(settings, path) != tSettingsResult::Ok)
        ShowSaveFailure(path);
}

void CMelodeckDlg::ShowSaveFailure(const std::filesystem::path& path)
{
    prompter_->ShowMessage(this, wxString::Format("Could not save the settings to %s.", FromPath(path)),
                           kTitle, wxOK | wxICON_ERROR);
}

void CMelodeckDlg::ShowError(const wxString& text)
{
    prompter_->ShowMessage(this, text, kTitle, wxOK | wxICON_ERROR);
}

void CMelodeckDlg::OnExit(wxCommandEvent&)
{
    Close();
}

void CMelodeckDlg::OnDisconnect(wxCommandEvent&)
{
    if (!workerThread_->IsRunning()) {
        // No worker to ask: silence here, as the worker would.
        worker_->engine.Disconnect();
        return;
    }
    // Also gives up a connect under way: its attempt ends at its next wait,
    // so this returns at once.
    workerThread_->RequestDisconnect();
    CheckConnect();
    RefreshFromEngine();
}

void CMelodeckDlg::OnClose(wxCloseEvent&)
{
    Shutdown();
    Destroy();
}

void CMelodeckDlg::Shutdown()
{
    if (shutDown_)
        return;
    shutDown_ = true;
    refreshTimer_.Stop();
    // The way out of StopAndSave, except that a file that already holds these
    // settings is left alone: writing one flushes it to the disk, which alone
    // took up to 95 ms of a shut-down on a busy disk.
    tStopAndSave out;
    // An open under way ends within the system's open limit; one that does
    // not is left running with the engine, as a stuck worker is.
    if (outputOpener_->Stop(kStopWaitMs) == COutputOpener::tStopResult::Abandoned)
        NoteStopped(true);
    const tSettings settings = ReadEngineSettings(worker_->engine);
    out.stopped = workerThread_->Stop();
    NoteStopped(out.stopped == CKeyboardWorkerThread::tStopResult::Abandoned);
    if (!defaultSettingsPath_.empty() && !FileHolds(defaultSettingsPath_, EncodeSettings(settings)))
        out.saved = SaveSettings(settings, defaultSettingsPath_);
    // The files are whole however the program ends: closed, signalled or
    // with a worker that would not stop.
    StopRecording();
    if (timerPeriodRaised_) {
        sys::EndTimerPeriod();
        timerPeriodRaised_ = false;
    }
    if (out.saved != tSettingsResult::Ok)
        ShowSaveFailure(defaultSettingsPath_);
}
