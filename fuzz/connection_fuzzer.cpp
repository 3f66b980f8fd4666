// The whole connection against a board whose every byte the fuzzer chooses:
// the listing, each answer of the connection sequence (a board's good answer,
// changed, cut short, followed or replaced by noise, or nothing), split at
// chosen points with chosen silences on the fake clock; then the stream,
// engine passes, the user's changes, hang-ups, looks for the lost board and
// reconnections; at last a disconnect. Besides the sanitizers it checks that
// every note that went on at the MIDI output went off again, and that no wait
// outlived the fake clock (the line never waited on a stuck receive thread).

#include "engine/KeyboardEngine.h"
#include "fuzz/FuzzedLine.h"
#include "hi/Protocol.h"
#include "midi/MidiSinks.h"
#include "midi/MidiSystem.h"
#include "midi/StreamClock.h"
#include "sys/Clock.h"
#include "tests/support/FakeTransport.h"

#include <sched.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using fuzzline::Bytes;

// The input read front to back; past its end every value is 0, and 0 always
// picks the board's own behaviour, so a short input is a well-behaved board.
class Script {
public:
    Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    bool Bool() { return (Byte() & 1) != 0; }
    template <typename T> T Range(T lo, T hi)
    {
        const uint64_t span = uint64_t(hi - lo) + 1;
        uint64_t v = Byte();
        if (span > 256)
            v = v << 8 | Byte();
        return T(lo + T(v % span));
    }
    Bytes Take(size_t n)
    {
        n = std::min(n, size_ - at_);
        Bytes out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }
    size_t Left() const { return size_ - at_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};
using fuzzline::Piece;

sys::FakeClock fakeClock(1000);
std::shared_ptr<midisys::tMidiRecording> recording;
std::shared_ptr<midisys::tVirtualStreamClock> streamClock;

constexpr uint32_t kSilences[] = {0, 0, 0, 1, 5, 20, 60, 300, 1100, 6000};

// The board's bytes cut into pieces at chosen points, each after a chosen silence.
std::vector<Piece> Split(Script& in, const Bytes& bytes)
{
    std::vector<Piece> pieces;
    const int cuts = in.Range(0, 3);
    size_t at = 0;
    for (int c = 0; c < cuts && at < bytes.size(); ++c) {
        const size_t to = in.Range<size_t>(at, bytes.size());
        pieces.push_back({Bytes(bytes.begin() + long(at), bytes.begin() + long(to)),
                          kSilences[in.Byte() % std::size(kSilences)]});
        at = to;
    }
    pieces.push_back(
        {Bytes(bytes.begin() + long(at), bytes.end()), kSilences[in.Byte() % std::size(kSilences)]});
    return pieces;
}

Bytes Take(Script& in, size_t most)
{
    return in.Take(in.Range<size_t>(0, most));
}

// The answer to one request: mostly the board's own, so that runs get deep.
std::vector<Piece> Answer(Script& in, const FakeBoard& board, const Bytes& request)
{
    Bytes good = board.Answer(request);
    Bytes out;
    switch (in.Range(0, 7)) {
    case 0:
    case 1:
    case 2:
        out = good;
        break;
    case 3: // followed by noise
        out = good;
        for (uint8_t b : Take(in, 40))
            out.push_back(b);
        break;
    case 4: // noise alone
        out = Take(in, 64);
        break;
    case 5: // nothing
        break;
    case 6: // one byte changed
        out = good;
        if (!out.empty())
            out[in.Range<size_t>(0, out.size() - 1)] ^= in.Range<uint8_t>(1, 255);
        break;
    default: // cut short
        out = good;
        out.resize(in.Range<size_t>(0, out.size()));
        break;
    }
    return Split(in, out);
}

FakeBoard ChooseBoard(Script& in)
{
    FakeBoard board;
    const uint8_t changes = in.Byte();
    // Most runs meet the one board the engine plays.
    if (changes & 0x01)
        board.formats = in.Byte();
    if (changes & 0x02)
        board.acknowledgesDeviceInfo = true;
    if (changes & 0x04)
        board.boardType = in.Byte();
    if (changes & 0x08)
        board.channels = in.Range<uint8_t>(0, 80);
    if (changes & 0x10)
        board.sliders = in.Range<uint8_t>(0, 8);
    if (changes & 0x20) {
        board.minRate = in.Byte();
        board.maxRate = in.Byte();
    }
    if (changes & 0x40)
        board.verdict = int8_t(in.Byte());
    if (changes & 0x80)
        board.firmwareMajor = in.Byte();
    return board;
}

Bytes DataFrame(uint8_t kind, const Bytes& data)
{
    Bytes payload{kind};
    payload.insert(payload.end(), data.begin(), data.end());
    return hi::EncodeResponseFrame(hi::kDataFrame, payload);
}

// Every note on the output went off again: a note off, or all notes off on its channel.
void CheckNoNoteLeftOn()
{
    std::array<std::array<bool, 128>, 16> on{};
    for (const auto& m : recording->Messages()) {
        if (m.kind != midisys::tRecordedMessage::tKind::ShortMessage)
            continue;
        const uint8_t status = m.Status() & 0xF0, channel = m.Status() & 0x0F;
        if (status == 0x90 && m.Data2() > 0)
            on[channel][m.Data1() & 0x7F] = true;
        else if (status == 0x80 || status == 0x90)
            on[channel][m.Data1() & 0x7F] = false;
        else if (status == 0xB0 && m.Data1() == 123)
            on[channel].fill(false);
    }
    for (int c = 0; c < 16; ++c) {
        for (int n = 0; n < 128; ++n) {
            if (on[c][n]) {
                std::fprintf(stderr, "note %d of channel %d left on after the disconnect\n", n, c + 1);
                std::abort();
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The run's threads take turns (the line hands the bytes over and waits
    // until they are taken), so they gain nothing from a second CPU; on one,
    // each hand-over is a switch on the spot instead of a wake-up of another
    // CPU, which costs more than most of what the receive thread then does.
    // MELODECK_FUZZ_ANY_CPU=1 leaves them free.
    if (!std::getenv("MELODECK_FUZZ_ANY_CPU")) {
        cpu_set_t one;
        CPU_ZERO(&one);
        const int cpu = sched_getcpu();
        CPU_SET(cpu >= 0 ? cpu : 0, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    sys::SetClock(&fakeClock);
    recording = std::make_shared<midisys::tMidiRecording>();
    streamClock = std::make_shared<midisys::tVirtualStreamClock>();
    midisys::OverrideDevices({std::make_shared<midisys::tRecordingMidiDevice>(recording)}, streamClock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Script in(data, size);
    fuzzline::FuzzedLine line;
    line.SetClock(&fakeClock);
    const FakeBoard board = ChooseBoard(in);
    line.SetResponder([&](const Bytes& request) { return Answer(in, board, request); });

    // The listing: the board's adapter, maybe among others, maybe missing.
    const std::wstring name = in.Bool() ? L"F1" : L"/dev/ttyFZ0";
    std::vector<std::wstring> adapters{L"F1"}, ports{L"/dev/ttyFZ0"};
    const uint8_t listing = in.Byte();
    if (listing & 1)
        adapters.insert(adapters.begin(), L"OTHER");
    if (listing & 2)
        adapters.clear();
    if (listing & 4)
        ports.clear();
    line.SetNames(adapters, ports);
    line.SetOpenFails((listing & 0x18) == 0x18);

    recording->Clear();
    {
        CKeyboardEngine engine(line.Factory());
        engine.OpenMidiOutput(0);
        engine.Connect(name);

        for (int step = 0; step < 48 && in.Left() > 0; ++step) {
            const bool connected = engine.IsConnected();
            switch (in.Range(0, 9)) {
            case 0: // a sample of the touch channels
            case 1: {
                Bytes states = in.Take(!in.Bool() ? 32 : in.Range(0, 40));
                Bytes frames = DataFrame(hi::kKindChannelStates, states);
                if (!in.Bool()) {
                    const Bytes sliders = in.Take(4);
                    const Bytes more = DataFrame(hi::kKindSliders, sliders);
                    frames.insert(frames.end(), more.begin(), more.end());
                }
                if (connected)
                    line.Feed(Split(in, frames));
                engine.Poll();
                break;
            }
            case 2: // noise on the line
                if (connected)
                    line.Feed(Split(in, Take(in, 48)));
                engine.Poll();
                break;
            case 3:
                engine.Poll();
                break;
            case 4: { // the user at the window
                const uint8_t value = in.Byte();
                switch (in.Range(0, 9)) {
                case 0:
                    engine.SetOctave(value);
                    break;
                case 1:
                    engine.SelectPreset(value);
                    break;
                case 2:
                    engine.SetTempo(value);
                    break;
                case 3:
                    engine.SelectEffect(value, in.Bool());
                    break;
                case 4:
                    engine.SetOutputVolume(value);
                    break;
                case 5:
                    engine.SetMetronome(int32_t(int8_t(value)), in.Byte(), in.Byte(), in.Byte());
                    break;
                case 6: {
                    CKeyboardEngine::Presets presets{};
                    for (uint8_t& p : presets)
                        p = in.Byte();
                    engine.SetPresets(presets);
                    engine.SelectPreset(value);
                    break;
                }
                case 7: // what the window reads while the worker plays
                    engine.GetSnapshot();
                    engine.MsUntilNextLook();
                    engine.AbandonAttempt();
                    break;
                default: // a key of the on-screen keyboard, pressed and released
                    engine.PlayScreenKey(value % 13, true);
                    engine.Poll();
                    engine.PlayScreenKey(value % 13, false);
                    break;
                }
                break;
            }
            case 5: // the cable pulled
                line.HangUp();
                engine.Poll();
                break;
            case 6: // time passes; a lost board is looked for
                fakeClock.Advance(kSilences[in.Byte() % std::size(kSilences)] + 1);
                engine.LookForLostBoard();
                break;
            case 7:
                engine.Disconnect();
                break;
            case 8:
                engine.Connect(name);
                break;
            default:
                engine.DevicesChanged();
                engine.LookForLostBoard();
                break;
            }
        }
        engine.Disconnect();
        CheckNoNoteLeftOn();
        engine.CloseMidiOutput();
    }
    if (line.StalledWaits() > 0) {
        std::fprintf(stderr, "the receive thread neither took the board's bytes nor ended\n");
        std::abort();
    }
    return 0;
}
