// melodeck-boardsim: a keyboard board on a pseudo-terminal, registered as a
// virtual adapter, played from the computer keyboard or from line commands.

#include "MelodeckVersion.h"
#include "link/VirtualAdapters.h"
#include "sys/Clock.h"
#include "tools/boardsim/AdapterRegistration.h"
#include "tools/boardsim/BoardControls.h"
#include "tools/boardsim/BoardEmulator.h"
#include "tools/boardsim/BoardSimulator.h"
#include "tools/boardsim/KeyHoldTracker.h"
#include "tools/boardsim/PtyEndpoint.h"
#include "tools/boardsim/Terminal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace boardsim;

namespace {

const char kUsage[] = R"(usage: melodeck-boardsim [options]

Emulates the Melodeck keyboard board on a pseudo-terminal and registers it as a
virtual adapter, so Melodeck finds it like a board behind the USB adapter. The
terminal's path also works as a serial port.

Played from a terminal:
  a w s e d f t g y h u j   the twelve keys C .. B (held while the key repeats)
  1 2 3 4 5 6 7 8 9 0 - =   the twelve instrument buttons
  , .  or  left right       turn the wheel by 5 degrees
  [ ]  or  down up          move the slider by 16
  Ctrl-C or Ctrl-D          quit
With input from a pipe or file, one command per line:
  touch <channel> <0|1>     wheel <angle 0..359>     slider <pos 0..511>     quit

Options:
  --serial SN            serial number of the virtual adapter (default MDK00001)
  --adapters-dir DIR     register in DIR instead of the usual folder
  --no-adapter           do not register; reach the board by its terminal path only
  --link PATH            also make PATH a link to the board's terminal, a name that
                         stays when the emulator is started again (as udev's
                         /dev/serial/by-id names stay for a board plugged in again)
  --no-reset-on-open     keep the board's state when a host opens the line
  --exit-on-eof          end when line input ends (default: run until quit or a signal)
  --hold-first MS        a key without repeats is released after MS (default 700)
  --hold-repeat MS       a repeating key is released MS after its last repeat (default 120)
Identity:
  --firmware X.YY        firmware version (default 1.10)
  --ack-device-info      old firmware: acknowledge request 0 instead of answering it
  --board-type N         board type (default 2)
  --channels N           touch channels (default 32, at most 1020)
  --sliders N            sliders (default 2)
  --rates MIN:MAX        accepted sample rates (default 10:200)
  --widths LIST          stream widths offered, e.g. 16,32 (default 16,32)
  --counts LIST          stream counts offered, e.g. 1,2,4 (default 1,2,4)
Faults (repeatable):
  --fault KIND[,code=N][,count=N|forever][,value=N]
      KIND: checksum, truncate, garbage, silence, oversize, negative-ack, positive-ack.
      Spoils the next `count` frames with response code N (any by default);
      the acknowledge faults match the code of the request acknowledged.
  -h, --help             this text
  --version              the version
)";

// Settings from the command line; each field starts with the value used when its option is absent,
// and identity starts from tBoardIdentity's defaults.
struct tOptions {
    std::string serial = "MDK00001";
    std::string adaptersDir;
    std::string link;
    bool registerAdapter = true;
    bool resetOnOpen = true;
    bool exitOnEof = false;
    uint32_t holdFirstMs = 700;
    uint32_t holdRepeatMs = 120;
    tBoardIdentity identity;
    std::vector<tFault> faults;
};

// Accepts decimal, 0x hex or leading-0 octal (strtoul base 0) up to limit inclusive. A sign is
// refused first because strtoul would turn "-1" into a huge value instead of failing; empty text,
// trailing text such as "12ms" or overflow also fail and leave out untouched.
bool ParseUnsigned(const std::string& text, unsigned long limit, unsigned long& out)
{
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value > limit)
        return false;
    out = value;
    return true;
}

// Like ParseUnsigned for signed text within low..high inclusive; a leading '-' is allowed here, so
// "-128" passes as a fault value.
bool ParseSigned(const std::string& text, long low, long high, long& out)
{
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || errno != 0 || *end != '\0' || value < low || value > high)
        return false;
    out = value;
    return true;
}

// Returns at least one part: "" gives {""}, "a,,b" gives {"a", "", "b"} and a trailing separator
// gives a trailing empty part, which each caller's parsing then refuses.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

// Takes X.YY with exactly two minor digits and stores the minor as BCD: "1.25" gives major 1 and
// minor 25, stored as (2 << 4) | 5 = 0x25; "1.1" is refused.
bool ParseFirmware(const std::string& text, tBoardIdentity& identity)
{
    const auto parts = Split(text, '.');
    unsigned long major = 0, minor = 0;
    if (parts.size() != 2 || parts[1].size() != 2 || !ParseUnsigned(parts[0], 255, major) ||
        !ParseUnsigned(parts[1], 99, minor))
        return false;
    identity.firmwareMajor = static_cast<uint8_t>(major);
    identity.firmwareMinorBcd = static_cast<uint8_t>(((minor / 10) << 4) | (minor % 10));
    return true;
}

// Sets only the bits of one half, widths (16, 32) or counts (1, 2, 4), chosen by widths; a
// repeated entry is harmless, while an unknown or empty one fails the whole list.
bool ParseFormatBits(const std::string& text, bool widths, uint8_t& bits)
{
    bits = 0;
    for (const auto& part : Split(text, ',')) {
        if (widths && part == "16")
            bits |= format::kWidth16;
        else if (widths && part == "32")
            bits |= format::kWidth32;
        else if (!widths && part == "1")
            bits |= format::kCount1;
        else if (!widths && part == "2")
            bits |= format::kCount2;
        else if (!widths && part == "4")
            bits |= format::kCount4;
        else
            return false;
    }
    return true;
}

// KIND must come first; each later part is key=value, and a later key overrides an earlier one.
// Fields not given keep tFault's initial values.
bool ParseFault(const std::string& text, tFault& fault)
{
    static const struct {
        const char* name;
        tFaultKind kind;
    } kinds[] = {{"checksum", tFaultKind::WrongChecksum},  {"truncate", tFaultKind::Truncate},
                 {"garbage", tFaultKind::Garbage},         {"silence", tFaultKind::Silence},
                 {"oversize", tFaultKind::OversizeLength}, {"negative-ack", tFaultKind::NegativeAck},
                 {"positive-ack", tFaultKind::PositiveAck}};
    const auto parts = Split(text, ',');
    bool known = false;
    for (const auto& k : kinds)
        if (parts[0] == k.name) {
            fault.kind = k.kind;
            known = true;
        }
    if (!known)
        return false;
    for (size_t i = 1; i < parts.size(); ++i) {
        const auto eq = parts[i].find('=');
        if (eq == std::string::npos)
            return false;
        const std::string key = parts[i].substr(0, eq);
        const std::string value = parts[i].substr(eq + 1);
        unsigned long number = 0;
        long signedNumber = 0;
        // Response codes are multiples of 8 up to 0xF8, so 0x18 passes and 0x19 does not.
        if (key == "code" && ParseUnsigned(value, 0xF8, number) && number % 8 == 0)
            fault.code = static_cast<int>(number);
        else if (key == "count" && value == "forever")
            fault.count = tFault::kForever;
        else if (key == "count" && ParseUnsigned(value, 1000000, number) && number > 0)
            fault.count = static_cast<uint32_t>(number);
        else if (key == "value" && ParseSigned(value, -128, 4096, signedNumber))
            fault.value = static_cast<int>(signedNumber);
        else
            return false;
    }
    return true;
}

// 0: go on; 1: stop with success (help, version); 2: stop with a usage error.
int ParseOptions(int argc, char** argv, tOptions& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as this option's value, advancing i past it; false when the
        // option is the last argument.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        unsigned long n = 0;
        bool ok = true;
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 1;
        } else if (arg == "--version") {
            std::printf("melodeck-boardsim %s\n", MELODECK_VERSION);
            return 1;
        } else if (arg == "--serial") {
            ok = value(options.serial) && tAdapterRegistration::IsValidSerial(options.serial);
        } else if (arg == "--adapters-dir") {
            ok = value(options.adaptersDir) && !options.adaptersDir.empty();
        } else if (arg == "--link") {
            ok = value(options.link) && !options.link.empty();
        } else if (arg == "--no-adapter") {
            options.registerAdapter = false;
        } else if (arg == "--no-reset-on-open") {
            options.resetOnOpen = false;
        } else if (arg == "--exit-on-eof") {
            options.exitOnEof = true;
        } else if (arg == "--hold-first") {
            // The value is stored even when parsing failed, but a failure ends parsing with status
            // 2, so it is never used; the same holds for the options below.
            ok = value(v) && ParseUnsigned(v, 60000, n) && n > 0;
            options.holdFirstMs = static_cast<uint32_t>(n);
        } else if (arg == "--hold-repeat") {
            ok = value(v) && ParseUnsigned(v, 60000, n) && n > 0;
            options.holdRepeatMs = static_cast<uint32_t>(n);
        } else if (arg == "--firmware") {
            ok = value(v) && ParseFirmware(v, options.identity);
        } else if (arg == "--ack-device-info") {
            options.identity.acknowledgesDeviceInfo = true;
        } else if (arg == "--board-type") {
            ok = value(v) && ParseUnsigned(v, 255, n);
            options.identity.boardType = static_cast<uint8_t>(n);
        } else if (arg == "--channels") {
            ok = value(v) && ParseUnsigned(v, kMaxChannels, n);
            options.identity.channelCount = static_cast<uint16_t>(n);
        } else if (arg == "--sliders") {
            ok = value(v) && ParseUnsigned(v, kMaxSliders, n);
            options.identity.sliderCount = static_cast<uint8_t>(n);
        } else if (arg == "--rates") {
            unsigned long low = 0, high = 0;
            // value runs before Split, so a missing value yields no parts and fails the size
            // check.
            const auto parts = value(v) ? Split(v, ':') : std::vector<std::string>{};
            // Each bound is checked against 255 on its own; nothing here compares the two.
            ok = parts.size() == 2 && ParseUnsigned(parts[0], 255, low) && ParseUnsigned(parts[1], 255, high);
            options.identity.minSampleRate = static_cast<uint8_t>(low);
            options.identity.maxSampleRate = static_cast<uint8_t>(high);
        } else if (arg == "--widths" || arg == "--counts") {
            uint8_t bits = 0;
            ok = value(v) && ParseFormatBits(v, arg == "--widths", bits);
            // --widths replaces the high nibble and keeps the counts, --counts the reverse:
            // defaults 0x37 with --widths 16 give (0x37 & 0x0F) | 0x10 = 0x17.
            const uint8_t keep = arg == "--widths" ? 0x0F : 0xF0;
            options.identity.formats = static_cast<uint8_t>((options.identity.formats & keep) | bits);
        } else if (arg == "--fault") {
            tFault fault;
            ok = value(v) && ParseFault(v, fault);
            // Faults accumulate in command-line order, and main injects them in that order.
            options.faults.push_back(fault);
        } else {
            std::fprintf(stderr, "melodeck-boardsim: unknown option %s (see --help)\n", arg.c_str());
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "melodeck-boardsim: bad or missing value for %s (see --help)\n",
                         arg.c_str());
            return 2;
        }
    }
    // Checked once after every option, so the combined values count, not each option alone.
    const std::string problem = CheckIdentity(options.identity);
    if (!problem.empty()) {
        std::fprintf(stderr, "melodeck-boardsim: %s\n", problem.c_str());
        return 2;
    }
    return 0;
}

// A link to the board's terminal under a name that outlives the emulator's
// run. A link left behind by an emulator that did not end cleanly (its
// terminal gone) is replaced; anything else at that path is left alone.
class tTerminalLink {
public:
    // Removing on destruction covers every early return from main after the link is made.
    ~tTerminalLink() { Remove(); }

    bool Make(const std::string& path, const std::string& terminal, std::string& error)
    {
        struct stat target {};
        char existing[4096];
        // readlink succeeds only for a symbolic link and does not terminate its result, so the
        // string is built from n. A regular file or a link to another live target is left in
        // place, and symlink then fails.
        const ssize_t n = readlink(path.c_str(), existing, sizeof existing - 1);
        // Gone, or pointing at our own terminal, whose number a killed
        // emulator's terminal had: a leftover either way.
        if (n >= 0 &&
            (stat(path.c_str(), &target) != 0 || std::string(existing, static_cast<size_t>(n)) == terminal))
            unlink(path.c_str());
        // symlink fails while anything is still at path, reporting errno in error.
        if (symlink(terminal.c_str(), path.c_str()) != 0) {
            error = "cannot make the link " + path + ": " + std::strerror(errno);
            return false;
        }
        path_ = path;
        terminal_ = terminal;
        return true;
    }

    void Remove()
    {
        if (path_.empty())
            return;
        char existing[4096];
        const ssize_t n = readlink(path_.c_str(), existing, sizeof existing - 1);
        // Only a link still pointing at this run's terminal is removed, so one replaced by another
        // emulator meanwhile stays.
        if (n >= 0 && std::string(existing, static_cast<size_t>(n)) == terminal_)
            unlink(path_.c_str());
        // Clearing path_ makes later calls, such as the destructor's after main's own, do nothing.
        path_.clear();
    }

private:
    std::string path_;
    std::string terminal_;
};

// Indexed by a key's position in "awsedftgyhuj", so 'w' at position 1 shows as C#.
const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Builds the status from the board's touch, wheel and slider state rather than from the key
// tracker. The leading \r and the trailing ESC [K redraw the same terminal line and clear what a
// longer earlier line left.
std::string StatusLine(const tBoardEmulator& board)
{
    std::string keys, buttons;
    for (char key : std::string("awsedftgyhuj")) {
        const int channel = ChannelForKey(key);
        if (board.Touch(static_cast<unsigned>(channel)))
            keys += std::string(keys.empty() ? "" : " ") + kNoteNames[std::string("awsedftgyhuj").find(key)];
    }
    const std::string numberRow = "1234567890-=";
    for (size_t b = 0; b < numberRow.size(); ++b)
        if (board.Touch(static_cast<unsigned>(ChannelForKey(numberRow[b]))))
            buttons += (buttons.empty() ? "" : " ") + std::to_string(b + 1);
    char line[200];
    std::snprintf(line, sizeof line, "\r%-9s keys [%-23s] buttons [%-12s] wheel %3u slider %3u \x1b[K",
                  board.IsStreaming() ? "streaming" : "idle", keys.c_str(), buttons.c_str(), board.Wheel(),
                  board.Slider());
    return line;
}

// Each pass releases expired holds, redraws the status only when it changed, then waits for input
// no longer than the next release or 100 ms, so a key is let go on time while nothing is typed.
// Arrow keys arrive as ESC [ A/B/C/D and are decoded through escape, which persists across reads
// so a sequence split between two reads still works.
void PlayFromTerminal(tBoardEmulator& board, tConsole& console, const tOptions& options)
{
    console.EnterRawMode();
    tKeyHoldTracker holds(options.holdFirstMs, options.holdRepeatMs);
    std::string shown;
    int escape = 0; // 0 none, 1 after ESC, 2 after ESC [
    bool quit = false;
    while (!quit && !tConsole::StopRequested()) {
        const uint32_t now = sys::TickCount();
        for (const int channel : holds.Expire(now))
            board.SetTouch(static_cast<unsigned>(channel), false);
        const std::string status = StatusLine(board);
        if (status != shown) {
            std::fputs(status.c_str(), stdout);
            std::fflush(stdout);
            shown = status;
        }
        if (!console.WaitInput(holds.MillisecondsUntilExpiry(now, 100)))
            continue;
        char input[64];
        const ssize_t n = console.ReadInput(input, sizeof input);
        // 0 is end of input; -1 (nothing there) falls through with no bytes to handle.
        if (n == 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            const char key = input[i];
            if (escape == 1) {
                escape = key == '[' ? 2 : 0;
                continue;
            }
            if (escape == 2) {
                escape = 0;
                // Right and left turn the wheel, up and down move the slider, as , . and [ ] do
                // below.
                if (key == 'C' || key == 'D')
                    board.SetWheel((board.Wheel() + (key == 'C' ? 5 : 355)) % 360);
                else if (key == 'A' || key == 'B')
                    board.SetSlider(key == 'A' ? board.Slider() + 16
                                               : (board.Slider() > 16 ? board.Slider() - 16 : 0));
                continue;
            }
            if (key == 0x1B) {
                escape = 1;
            } else if (key == 0x04) {
                quit = true;
            } else if (key == ',' || key == '.') {
                // Adding 355 and taking the result mod 360 turns left by 5 without going negative:
                // wheel 2 becomes 357.
                board.SetWheel((board.Wheel() + (key == '.' ? 5 : 355)) % 360);
            } else if (key == '[' || key == ']') {
                // Moving down clamps at 0: slider 10 goes to 0, slider 40 to 24.
                board.SetSlider(key == ']' ? board.Slider() + 16
                                           : (board.Slider() > 16 ? board.Slider() - 16 : 0));
            } else if (const int channel = ChannelForKey(key); channel >= 0) {
                // Only a first press sets the touch; a repeat just pushes the release back.
                if (holds.Press(channel, now))
                    board.SetTouch(static_cast<unsigned>(channel), true);
            }
        }
    }
    // Releases keys still held so the board does not keep them touched after play ends.
    for (const int channel : holds.ReleaseAll())
        board.SetTouch(static_cast<unsigned>(channel), false);
    console.LeaveRawMode();
    std::fputs("\n", stdout);
}

// Reads commands a line at a time from non-terminal input, buffering partial lines in pending. A
// bad command is reported with its line number and skipped. After end of input it returns with
// exitOnEof, or else keeps running until a stop signal.
void PlayFromLines(tBoardEmulator& board, tConsole& console, const tOptions& options)
{
    std::string pending;
    unsigned lineNumber = 0;
    bool inputOpen = true;
    while (!tConsole::StopRequested()) {
        if (!inputOpen) {
            if (options.exitOnEof)
                return;
            // Watches only the signal pipe, since a closed input would report ready at once and
            // spin.
            console.WaitInput(1000, false);
            continue;
        }
        if (!console.WaitInput(1000))
            continue;
        char input[512];
        const ssize_t n = console.ReadInput(input, sizeof input);
        if (n < 0)
            continue;
        if (n == 0) {
            inputOpen = false;
            pending += '\n'; // a last line without its newline still counts
        } else {
            pending.append(input, static_cast<size_t>(n));
        }
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            ++lineNumber;
            tLineCommand command;
            std::string error;
            if (!ParseLineCommand(line, command, error) || !ApplyLineCommand(board, command, error)) {
                std::fprintf(stderr, "melodeck-boardsim: line %u: %s\n", lineNumber, error.c_str());
                continue;
            }
            if (command.kind == tLineCommand::tKind::Quit)
                return;
        }
        // Checked after complete lines are taken, so only an unterminated remainder over 4096
        // bytes is dropped; lineNumber + 1 names the line it would have been.
        if (pending.size() > 4096) {
            std::fprintf(stderr, "melodeck-boardsim: line %u too long, dropped\n", lineNumber + 1);
            pending.clear();
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    tOptions options;
    // Help and version exit with 0, usage errors with 2.
    if (const int parsed = ParseOptions(argc, argv, options); parsed != 0)
        return parsed == 1 ? 0 : 2;
    // Set before the adapter is registered below.
    if (!options.adaptersDir.empty())
        virtual_adapters::SetDirectory(options.adaptersDir);
    // Installed before anything waits, so a signal at any later point ends the waits.
    tConsole::CatchStopSignals();

    tBoardEmulator board(options.identity);
    // Faults are injected before the board's thread starts.
    for (const auto& fault : options.faults)
        board.InjectFault(fault);

    tPtyEndpoint line;
    std::string error;
    // The terminal is opened first because the registration and the link both use its path.
    if (!line.Open(error)) {
        std::fprintf(stderr, "melodeck-boardsim: %s\n", error.c_str());
        return 1;
    }
    tAdapterRegistration registration;
    if (options.registerAdapter && !registration.Register(options.serial, line.Path(), error)) {
        std::fprintf(stderr, "melodeck-boardsim: %s\n", error.c_str());
        return 1;
    }
    tTerminalLink link;
    if (!options.link.empty() && !link.Make(options.link, line.Path(), error)) {
        std::fprintf(stderr, "melodeck-boardsim: %s\n", error.c_str());
        return 1;
    }
    // Started only after registration and the link; on any later early return its destructor stops
    // the thread.
    tBoardSimulator simulator(board, line, options.resetOnOpen);
    if (!simulator.Start()) {
        std::fprintf(stderr, "melodeck-boardsim: cannot start the board's thread\n");
        return 1;
    }

    if (registration.IsRegistered())
        std::printf("serial number: %s\nvirtual adapter: %s\n", options.serial.c_str(),
                    registration.LinkPath().c_str());
    std::printf("serial port: %s\n", line.Path().c_str());
    if (!options.link.empty())
        std::printf("link: %s\n", options.link.c_str());
    // Flushed so a parent reading stdout through a pipe sees the paths before play starts.
    std::fflush(stdout);

    tConsole console;
    if (console.InputIsTerminal()) {
        std::puts("keys a w s e d f t g y h u j, buttons 1..0 - =, wheel , . or left/right, "
                  "slider [ ] or down/up, Ctrl-C to quit");
        PlayFromTerminal(board, console, options);
    } else {
        PlayFromLines(board, console, options);
    }

    // The board's thread stops before the registration and link are removed and before the
    // terminal closes at scope end.
    simulator.Stop();
    registration.Remove();
    link.Remove();
    return 0;
}
