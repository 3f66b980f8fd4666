#include "midi/RtMidiPorts.h"

#include "sys/Text.h"

#include <RtMidi.h>

#include <string>

#include <unistd.h>

namespace midisys {

namespace {

constexpr const char* kClientName = "Melodeck";
constexpr const char* kSequencer = "/dev/snd/seq";

// Never RtMidi's default choice: its JACK backend constructs without a
// server and then crashes on openPort.
std::unique_ptr<RtMidiOut> NewAlsaOut()
{
    // Without a sequencer RtMidi would complain on stderr before it throws.
    if (!AlsaSequencerPresent())
        return nullptr;
    try {
        return std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, kClientName);
    } catch (const RtMidiError&) {
        return nullptr;
    }
}

class tRtMidiSink : public iMidiSink {
public:
    explicit tRtMidiSink(std::unique_ptr<RtMidiOut> out) : out_(std::move(out)) {}
    bool Send(uint32_t message, int64_t) override
    {
        uint8_t bytes[3];
        const size_t n = ShortMessageBytes(message, bytes);
        if (n == 0)
            return false;
        try {
            out_->sendMessage(bytes, n);
            return true;
        } catch (const RtMidiError&) {
            return false;
        }
    }
    // External ports have no volume of their own.
    bool SetVolume(uint32_t, int64_t) override { return false; }

private:
    std::unique_ptr<RtMidiOut> out_;
};

class tRtMidiDevice : public iMidiDevice {
public:
    explicit tRtMidiDevice(std::string name) : name_(std::move(name)) {}
    // A name that is not well-formed UTF-8 still shows, its stray bytes as '?';
    // opening goes by the raw bytes.
    std::wstring Name() const override { return text::Shown(name_); }
    std::shared_ptr<iMidiSink> Open() override
    {
        auto out = NewAlsaOut();
        if (!out)
            return nullptr;
        try {
            // Ports come and go; open the one of this name, wherever it is now.
            const unsigned count = out->getPortCount();
            for (unsigned i = 0; i < count; ++i) {
                if (out->getPortName(i) == name_) {
                    out->openPort(i, "Melodeck output");
                    return std::make_shared<tRtMidiSink>(std::move(out));
                }
            }
        } catch (const RtMidiError&) {
        }
        return nullptr;
    }

private:
    std::string name_;
};

} // namespace

size_t ShortMessageBytes(uint32_t message, uint8_t (&bytes)[3])
{
    bytes[0] = static_cast<uint8_t>(message);
    bytes[1] = static_cast<uint8_t>(message >> 8);
    bytes[2] = static_cast<uint8_t>(message >> 16);
    size_t n;
    if (bytes[0] < 0x80)
        return 0; // running status: no status byte of its own
    if (bytes[0] < 0xF0) {
        n = (bytes[0] & 0xE0) == 0xC0 ? 2 : 3;
    } else {
        switch (bytes[0]) {
        case 0xF1:
        case 0xF3:
            n = 2;
            break;
        case 0xF2:
            n = 3;
            break;
        case 0xF0:
        case 0xF7:
            return 0; // system exclusive is not a short message
        default:
            n = 1;
            break;
        }
    }
    // A data byte with its top bit set would reach the wire as a status byte
    // and derail the receiver.
    for (size_t i = 1; i < n; ++i) {
        if (bytes[i] & 0x80)
            return 0;
    }
    return n;
}

bool AlsaSequencerPresent()
{
    return access(kSequencer, R_OK | W_OK) == 0;
}

std::shared_ptr<iMidiSink> OpenAlsaOwnPort()
{
    auto out = NewAlsaOut();
    if (!out)
        return nullptr;
    try {
        out->openVirtualPort(kClientName);
        return std::make_shared<tRtMidiSink>(std::move(out));
    } catch (const RtMidiError&) {
        return nullptr;
    }
}

std::vector<std::shared_ptr<iMidiDevice>> SystemMidiPorts()
{
    std::vector<std::shared_ptr<iMidiDevice>> ports;
    auto out = NewAlsaOut();
    if (!out)
        return ports;
    try {
        const unsigned count = out->getPortCount();
        for (unsigned i = 0; i < count; ++i)
            ports.push_back(std::make_shared<tRtMidiDevice>(out->getPortName(i)));
    } catch (const RtMidiError&) {
    }
    return ports;
}

} // namespace midisys
