// melodeck-cli: lists boards and MIDI outputs, shows a board's identity, and
// plays or monitors a board headless, the way the desktop program does.

#include "MelodeckVersion.h"
#include "engine/KeyboardWorker.h"
#include "hi/HISerialInterface.h"
#include "link/SerialDevicePaths.h"
#include "link/StatusWords.h"
#include "midi/MidiFile.h"
#include "midi/MidiSinks.h"
#include "midi/MidiSystem.h"
#include "midi/RecordingFiles.h"
#include "midi/WavFile.h"
#include "settings/SettingsFile.h"
#include "settings/StopAndSave.h"
#include "sys/Clock.h"
#include "sys/Text.h"
#include "tools/cli/CliOutput.h"
#include "tools/cli/CliPlatform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "usage: melodeck-cli <command> [arguments]\n"
    "\n"
    "  devices         board devices as the connection enumerates them, one name per line\n"
    "  midi-devices    MIDI output devices: <id><TAB><name>\n"
    "  info DEVICE     connect to a board, print its identity, disconnect\n"
    "  play DEVICE     play a board on a MIDI output until interrupted\n"
    "  monitor DEVICE  print a board's readings as they change\n"
    "\n"
    "DEVICE is a name as 'devices' prints it, or the path of a terminal device.\n"
    "'melodeck-cli <command> --help' describes a command;\n"
    "'melodeck-cli --version' prints the version.\n";

const char* const kDevicesHelp = "usage: melodeck-cli devices\n"
                                 "Prints the board devices as the connection enumerates them: adapters\n"
                                 "first, by serial number, then serial ports. One name per line.\n";
const char* const kMidiDevicesHelp = "usage: melodeck-cli midi-devices\n"
                                     "Prints one line per MIDI output device: <id><TAB><name>.\n";
const char* const kInfoHelp = "usage: melodeck-cli info DEVICE\n"
                              "Connects to the board exactly as the engine does and prints:\n"
                              "  device: <name>\n  firmware: <major>.<minor>\n  board type: <n>\n"
                              "  channels: <n>\n  sliders: <n>\n  sample rate: <min>..<max>\n"
                              "On failure, including a board the engine refuses, prints the step or\n"
                              "check that failed first on stderr and exits 1.\n";
const char* const kPlayHelp =
    "usage: melodeck-cli play DEVICE [--midi ID|none] [--settings FILE] [--save-settings FILE]\n"
    "                         [--print] [--seconds N] [--record-wav FILE] [--record-midi FILE]\n"
    "Plays the board on MIDI output ID (default 0; none sounds nothing) until SIGINT,\n"
    "SIGTERM or N seconds, then disconnects, stops, saves the settings to the\n"
    "--save-settings FILE and closes the output.\n"
    "  --settings FILE       load these settings first\n"
    "  --record-wav FILE     play through the embedded synth and record what it plays:\n"
    "                          48 kHz 16-bit stereo WAV; without a sound card it plays\n"
    "                          into the file alone, in real time\n"
    "  --record-midi FILE    record every message sent, clicks and tempo included, as a\n"
    "                          Standard MIDI File (type 0, 480 ticks a quarter note)\n"
    "Both files are whole when play ends, however it ends; a file that cannot be\n"
    "written is an error before anything plays. A file that fails while playing (a\n"
    "full disk, a removed folder) keeps what it holds, whole; a line on stderr says\n"
    "so at once, playing goes on, and play ends with status 1 and what was kept.\n"
    "  --print               print every event that reaches the MIDI output:\n"
    "                          <t> msg <status> <data1> [<data2>]\n"
    "                          <t> click <status> <data1> <data2>\n"
    "                          <t> volume <left> <right>\n"
    "                          <t> tempo <microseconds per quarter note>\n"
    "                          <t> link down <device>   (the board went away)\n"
    "                          <t> link up <device>     (it is back and playing)\n"
    "A board that goes away is looked for once a second and played again when it\n"
    "returns; play exits 1 only when the first connection fails.\n";
const char* const kMonitorHelp = "usage: melodeck-cli monitor DEVICE [--seconds N]\n"
                                 "Connects and prints readings as they change, until SIGINT, SIGTERM\n"
                                 "or N seconds:\n"
                                 "  <t> channel <0..31> <state>\n  <t> wheel <angle>\n"
                                 "  <t> slider <position>\n"
                                 "  <t> link down <device>, <t> link up <device>\n"
                                 "A board that goes away is looked for once a second.\n";

int Fail(const std::string& reason)
{
    std::fprintf(stderr, "melodeck-cli: %s\n", reason.c_str());
    return kExitFailed;
}

// A failed connection, with what the user can do about a port that did not open.
int FailToConnect(const std::string& reason, const std::string& device, tOpenFailure failure)
{
    Fail(reason);
    const std::wstring advice = OpenFailureAdvice(failure, text::Wide(device));
    if (!advice.empty())
        std::fprintf(stderr, "melodeck-cli: %s\n", text::ShownUtf8(advice).c_str());
    return kExitFailed;
}

// Tells when the engine loses its board and when it has it back:
//   link down <device>, link up <device>
// Says when the link goes down and when it comes up again. The main thread
// looks between passes, and the printing observer before each message the
// engine sends, so "link up" comes before what the returned board plays.
// The engine's names are read before the watch's own lock is taken, never
// under it: the observer runs with the engine's lock held.
class tLinkWatch {
public:
    explicit tLinkWatch(bool print) : print_(print) {}

    void Pass(CKeyboardEngine& engine)
    {
        const std::wstring connected = engine.GetConnectedDeviceName();
        const std::wstring lost = connected.empty() ? engine.GetLostDeviceName() : std::wstring();
        std::lock_guard<std::mutex> g(lock_);
        if (up_ && connected.empty()) {
            if (!lost.empty()) {
                up_ = false;
                if (print_)
                    cli::PrintLine("link down " + text::ShownUtf8(lost));
            }
        } else if (!up_ && !connected.empty()) {
            up_ = true;
            if (print_)
                cli::PrintLine("link up " + text::ShownUtf8(connected));
        }
    }

private:
    std::mutex lock_;
    bool print_;
    bool up_ = true;
};

// play --print: every event at the MIDI output, and the link's news first.
// The stream's clicks come on its own thread, which must not take the
// engine's lock (the engine holds it while it re-times the stream).
class tPlayPrinter : public midisys::iMidiEventObserver {
public:
    tPlayPrinter(tLinkWatch& link, CKeyboardEngine& engine) : link_(link), engine_(engine) {}
    void OnShortMessage(uint32_t message) override
    {
        link_.Pass(engine_);
        printer_.OnShortMessage(message);
    }
    void OnStreamEvent(uint32_t message, int64_t dueUs) override { printer_.OnStreamEvent(message, dueUs); }
    void OnVolume(uint32_t volume) override
    {
        link_.Pass(engine_);
        printer_.OnVolume(volume);
    }
    void OnTempo(uint32_t microsecondsPerQuarter) override
    {
        link_.Pass(engine_);
        printer_.OnTempo(microsecondsPerQuarter);
    }

private:
    tLinkWatch& link_;
    CKeyboardEngine& engine_;
    cli::tPrintingObserver printer_;
};

int Usage(const char* text)
{
    std::fputs(text, stderr);
    return kExitUsage;
}

bool WantsHelp(const std::vector<std::string>& args)
{
    return std::find(args.begin(), args.end(), "--help") != args.end() ||
           std::find(args.begin(), args.end(), "-h") != args.end();
}

std::vector<std::wstring> EnumerateDevices()
{
    tHISerialInterface connection;
    std::vector<std::wstring> names;
    tStatus s;
    connection.SetDeviceList(&names, s);
    if (connection.RefreshDevices(s) < 0)
        return {};
    return connection.DeviceNames();
}

// A terminal the enumeration does not list (a pseudo-terminal, say) is
// registered with it, so it can be reached by its path.
void MakeReachable(const std::string& device)
{
    const std::wstring name = text::Wide(device);
    const auto names = EnumerateDevices();
    if (std::find(names.begin(), names.end(), name) == names.end() && cli::IsTerminalDevice(device))
        RegisterSerialDevicePath(device);
}

struct tOptions {
    std::string device;
    std::optional<uint32_t> midi = 0; // empty: none
    bool midiGiven = false;
    std::string settings;
    std::string saveSettings;
    std::string recordWav;
    std::string recordMidi;
    bool print = false;
    double seconds = 0; // 0: until a signal
};

bool ParseNumber(const std::string& text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && out >= 0;
}

// Empty on success; otherwise what is wrong.
std::string ParseOptions(const std::vector<std::string>& args, bool playOptions, tOptions& o)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--seconds") {
            if (!hasValue || !ParseNumber(args[++i], o.seconds))
                return "--seconds needs a number of seconds";
        } else if (playOptions && a == "--midi") {
            if (!hasValue)
                return "--midi needs a device id or none";
            const std::string v = args[++i];
            o.midiGiven = true;
            double id = 0;
            if (v == "none")
                o.midi.reset();
            else if (ParseNumber(v, id) && id == double(uint32_t(id)))
                o.midi = uint32_t(id);
            else
                return "--midi needs a device id or none";
        } else if (playOptions && a == "--settings") {
            if (!hasValue)
                return "--settings needs a file";
            o.settings = args[++i];
        } else if (playOptions && a == "--save-settings") {
            if (!hasValue)
                return "--save-settings needs a file";
            o.saveSettings = args[++i];
        } else if (playOptions && (a == "--record-wav" || a == "--record-midi")) {
            if (!hasValue)
                return a + " needs a file";
            (a == "--record-wav" ? o.recordWav : o.recordMidi) = args[++i];
        } else if (playOptions && a == "--print") {
            o.print = true;
        } else if (!a.empty() && a[0] == '-') {
            return "unknown option " + a;
        } else if (o.device.empty()) {
            o.device = a;
        } else {
            return "unexpected argument " + a;
        }
    }
    if (!o.recordWav.empty() && o.midiGiven)
        return "--record-wav plays through the embedded synth; leave out --midi";
    return o.device.empty() ? "no DEVICE given" : "";
}

// Runs `pass` every passMs until a stop signal or the given seconds have
// passed; between passes the process sleeps until one of them is due.
template <typename Pass> void RunUntilStopped(double seconds, uint32_t passMs, Pass pass)
{
    cli::CatchStopSignals();
    const uint32_t start = sys::TickCount();
    const auto limitMs = static_cast<uint64_t>(seconds * 1000.0);
    while (!cli::StopRequested()) {
        pass();
        uint64_t wait = passMs;
        if (limitMs != 0) {
            const uint32_t elapsed = sys::TickCount() - start;
            if (elapsed >= limitMs)
                break;
            wait = std::min<uint64_t>(wait, limitMs - elapsed);
        }
        cli::WaitForStop(static_cast<uint32_t>(wait));
    }
}

constexpr uint32_t kNoPass = 60 * 60 * 1000;
// How soon play --print tells that the link went down or came back: within
// a pass, before what the board plays once it is back.
constexpr uint32_t kLinkWatchMs = kWorkerPassMs;

// Why a connection failed, in words the user can act on; the engine's step
// and the status code only in brackets.
std::string Describe(const tConnectReport& r, const std::string& device)
{
    if (r.code != 0)
        return status::Explain(r.code, device, r.failedStep);
    if (r.failedStep.rfind("board refused", 0) == 0)
        return "the device on " + device + " is not a Melodeck keyboard board: is the right port chosen? (" +
               r.failedStep + ")";
    return device + " is not among the devices: is the board plugged in, and the name right? (" +
           "melodeck-cli devices lists them)";
}

int Devices(const std::vector<std::string>& args)
{
    if (WantsHelp(args))
        return std::fputs(kDevicesHelp, stdout), kExitOk;
    if (!args.empty())
        return Usage(kDevicesHelp);
    for (const auto& name : EnumerateDevices())
        std::printf("%s\n", text::ShownUtf8(name).c_str());
    return kExitOk;
}

int MidiDevices(const std::vector<std::string>& args)
{
    if (WantsHelp(args))
        return std::fputs(kMidiDevicesHelp, stdout), kExitOk;
    if (!args.empty())
        return Usage(kMidiDevicesHelp);
    const uint32_t n = CMidiOutput::GetNumDevices();
    for (uint32_t id = 0; id < n; ++id) {
        std::wstring name;
        CMidiOutput::GetDeviceName(id, name);
        std::printf("%u\t%s\n", id, text::ShownUtf8(name).c_str());
    }
    return kExitOk;
}

int Info(const std::vector<std::string>& args)
{
    if (WantsHelp(args))
        return std::fputs(kInfoHelp, stdout), kExitOk;
    tOptions o;
    if (args.size() != 1 || !ParseOptions(args, false, o).empty())
        return Usage(kInfoHelp);
    MakeReachable(o.device);
    CKeyboardEngine engine;
    tConnectReport r;
    if (!engine.Connect(text::Wide(o.device), &r))
        return FailToConnect(Describe(r, o.device), o.device, r.openFailure);
    std::printf("device: %s\n", o.device.c_str());
    std::printf("firmware: %u.%02u\n", unsigned(r.deviceCaps.firmwareMajor),
                unsigned(r.deviceCaps.firmwareMinor));
    std::printf("board type: %u\n", unsigned(r.deviceCaps.boardType));
    std::printf("channels: %u\n", unsigned(r.channelCount));
    std::printf("sliders: %u\n", unsigned(r.sliderCount));
    std::printf("sample rate: %u..%u\n", unsigned(r.minSampleRate), unsigned(r.maxSampleRate));
    std::fflush(stdout);
    engine.Disconnect();
    return kExitOk;
}

const char* SettingsProblem(tSettingsResult result)
{
    switch (result) {
    case tSettingsResult::Unreadable:
        return "cannot be read";
    case tSettingsResult::Damaged:
        return "is damaged (it ends early)";
    case tSettingsResult::Unwritable:
        return "cannot be written";
    default:
        return "";
    }
}

const char* const kNoSynthForWav =
    "--record-wav needs the embedded synth, and there is none here (no General MIDI SoundFont installed)";

// play's output: "none" is a device list of one output that sounds nothing;
// a recording plays through the embedded synth alone. Empty, or what is wrong.
std::string ChooseOutputDevices(const tOptions& o, midisys::tRecordingFiles& files,
                                std::optional<midisys::ScopedMidiDevices>& devices)
{
    if (!o.recordWav.empty()) {
        auto synth = midisys::RecordingSynthDevice(files.Wav());
        if (!synth)
            return kNoSynthForWav;
        devices.emplace(std::vector<std::shared_ptr<midisys::iMidiDevice>>{synth});
    } else if (!o.midi) {
        devices.emplace(
            std::vector<std::shared_ptr<midisys::iMidiDevice>>{std::make_shared<midisys::tNullMidiDevice>()});
    }
    return {};
}

// Opens the MIDI output and loads the settings file given. Empty, or what is
// wrong (the output then closed again).
std::string PrepareEngine(CKeyboardEngine& engine, const tOptions& o)
{
    const uint32_t midiId = o.midi.value_or(0);
    if (!engine.OpenMidiOutput(midiId))
        return "cannot open MIDI output " + std::to_string(midiId);
    if (o.settings.empty())
        return {};
    if (const auto loaded = LoadSettings(engine, cli::PathArgument(o.settings));
        loaded != tSettingsResult::Ok) {
        engine.CloseMidiOutput();
        return "settings file " + o.settings + " " + SettingsProblem(loaded);
    }
    return {};
}

// Connects through the worker. A board lost the moment after it connected
// did connect: play goes on and takes it back. The name moves from connected
// to lost under the engine's lock, so reading them in this order misses
// neither.
bool ConnectThroughWorker(CKeyboardWorkerThread& thread, CKeyboardEngine& engine, const std::wstring& device)
{
    return thread.RequestConnect(device) || engine.GetConnectedDeviceName() == device ||
           engine.GetLostDeviceName() == device;
}

// The way out: the programs' stop-and-save, then the output closed. Saves
// only after a run that went well. A worker that did not stop may still
// hold the engine: the process then ends at once, the recordings made whole
// first by `finish`.
template <typename Finish>
int StopPlay(CKeyboardWorker& worker, CKeyboardWorkerThread& thread, const tOptions& o, int result,
             Finish finish)
{
    const bool save = result == kExitOk && !o.saveSettings.empty();
    const tStopAndSave out =
        StopAndSave(worker, thread, save ? cli::PathArgument(o.saveSettings) : std::filesystem::path());
    if (out.saved != tSettingsResult::Ok)
        result = Fail("settings file " + o.saveSettings + " " + SettingsProblem(out.saved));
    if (out.stopped == CKeyboardWorkerThread::tStopResult::Abandoned) {
        std::fprintf(stderr, "melodeck-cli: the worker did not stop in time\n");
        finish(kExitFailed);
        std::fflush(nullptr);
        std::_Exit(kExitFailed);
    }
    worker.engine.CloseMidiOutput();
    return result;
}

int Play(const std::vector<std::string>& args)
{
    if (WantsHelp(args))
        return std::fputs(kPlayHelp, stdout), kExitOk;
    tOptions o;
    if (const std::string problem = ParseOptions(args, true, o); !problem.empty()) {
        std::fprintf(stderr, "melodeck-cli: %s\n", problem.c_str());
        return Usage(kPlayHelp);
    }
    MakeReachable(o.device);

    // The files first: one that cannot be written ends play before it
    // starts, and a WAV file that cannot be made touches nothing.
    if (!o.recordWav.empty() && !midisys::tRecordingFiles::CanRenderWav())
        return Fail(kNoSynthForWav);
    midisys::tRecordingFiles files;
    const std::filesystem::path wavPath =
        o.recordWav.empty() ? std::filesystem::path() : cli::PathArgument(o.recordWav);
    const std::filesystem::path midiPath =
        o.recordMidi.empty() ? std::filesystem::path() : cli::PathArgument(o.recordMidi);
    if (const std::string problem = files.Open(wavPath, midiPath); !problem.empty())
        return Fail(problem);
    std::optional<midisys::ScopedMidiDevices> devices;
    if (const std::string problem = ChooseOutputDevices(o, files, devices); !problem.empty())
        return Fail(problem);

    auto worker = std::make_unique<CKeyboardWorker>();
    // The worker looks for a lost board by itself; the watch only tells.
    tLinkWatch link(o.print);
    // A file that fails while playing is told at once; playing goes on.
    files.SetOnFailure([](const std::string& what) {
        std::fprintf(stderr, "melodeck-cli: recording failed, playing goes on: %s\n", what.c_str());
        std::fflush(stderr);
    });
    files.Observe(o.print ? std::make_shared<tPlayPrinter>(link, worker->engine) : nullptr);
    // Whatever happens below, the observer goes (before the engine it looks
    // at) and the files are made whole.
    const auto finish = [&](int code) {
        midisys::SetEventObserver(nullptr);
        if (const std::string problem = files.Close(); !problem.empty() && code == kExitOk)
            return Fail("the recording is incomplete: " + problem);
        return code;
    };

    if (const std::string problem = PrepareEngine(worker->engine, o); !problem.empty())
        return finish(Fail(problem));
    CKeyboardWorkerThread thread;
    if (!thread.Start(*worker)) {
        worker->engine.CloseMidiOutput();
        return finish(Fail("cannot start the worker thread"));
    }
    int result = kExitOk;
    if (!ConnectThroughWorker(thread, worker->engine, text::Wide(o.device))) {
        result = FailToConnect("cannot connect to " + o.device + " (melodeck-cli info " + o.device +
                                   " names the step that fails)",
                               o.device, worker->engine.GetLastOpenFailure());
    } else {
        // Only --print shows the link's news: without it play just sleeps.
        RunUntilStopped(o.seconds, o.print ? kLinkWatchMs : kNoPass, [&] { link.Pass(worker->engine); });
    }
    return finish(StopPlay(*worker, thread, o, result, finish));
}

int Monitor(const std::vector<std::string>& args)
{
    if (WantsHelp(args))
        return std::fputs(kMonitorHelp, stdout), kExitOk;
    tOptions o;
    if (const std::string problem = ParseOptions(args, false, o); !problem.empty()) {
        std::fprintf(stderr, "melodeck-cli: %s\n", problem.c_str());
        return Usage(kMonitorHelp);
    }
    MakeReachable(o.device);
    CKeyboardEngine engine; // no MIDI output: nothing sounds
    tConnectReport r;
    if (!engine.Connect(text::Wide(o.device), &r))
        return FailToConnect(Describe(r, o.device), o.device, r.openFailure);
    tLinkWatch link(true);

    bool first = true;
    uint16_t lastWheel = 0, lastSlider = 0;
    std::vector<std::vector<int32_t>> lastChannels;
    RunUntilStopped(o.seconds, kWorkerPassMs, [&] {
        engine.Poll();
        engine.LookForLostBoard();
        link.Pass(engine);
        uint16_t wheel = 0, slider = 0;
        std::vector<std::vector<int32_t>> channels;
        if (!engine.GetLastReadings(wheel, slider, channels))
            return;
        for (size_t c = 0; c < channels.size(); ++c) {
            if (channels[c].empty())
                continue;
            if (first || c >= lastChannels.size() || lastChannels[c].empty() ||
                lastChannels[c].front() != channels[c].front())
                cli::PrintLine("channel " + std::to_string(c) + " " + std::to_string(channels[c].front()));
        }
        if (first || wheel != lastWheel)
            cli::PrintLine("wheel " + std::to_string(wheel));
        if (first || slider != lastSlider)
            cli::PrintLine("slider " + std::to_string(slider));
        first = false;
        lastWheel = wheel;
        lastSlider = slider;
        lastChannels = std::move(channels);
    });
    engine.Disconnect();
    return kExitOk;
}

int Run(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return Usage(kUsage);
    const std::string& command = arguments.front();
    const std::vector<std::string> args(arguments.begin() + 1, arguments.end());
    if (command == "--help" || command == "-h" || command == "help")
        return std::fputs(kUsage, stdout), kExitOk;
    if (command == "--version")
        return std::printf("melodeck-cli %s\n", MELODECK_VERSION), kExitOk;
    if (command == "devices")
        return Devices(args);
    if (command == "midi-devices")
        return MidiDevices(args);
    if (command == "info")
        return Info(args);
    if (command == "play")
        return Play(args);
    if (command == "monitor")
        return Monitor(args);
    std::fprintf(stderr, "melodeck-cli: unknown command %s\n", command.c_str());
    return Usage(kUsage);
}

} // namespace

int main(int argc, char** argv)
{
    // Whatever the standard library throws (a name it cannot convert, say)
    // ends the tool with its reason, not with an abort.
    try {
        return Run(cli::Arguments(argc, argv));
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}
