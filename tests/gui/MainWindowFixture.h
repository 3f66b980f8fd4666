#pragma once

#include "ScriptedPrompter.h"
#include "app/MelodeckDlg.h"
#include "link/SerialPortList.h"
#include "midi/MidiSinks.h"
#include "midi/MidiSystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

class CKeyboardEngine;

// The main window in a folder of its own: an empty adapters folder (no board
// unless a test registers one), the serial ports a test puts in serialPorts_
// instead of the machine's, a settings file path inside the folder, a
// recording MIDI output as device 0 and a scripted prompter.
class MainWindowFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the MIDI output devices; before Start.
    void SetDevices(std::vector<std::shared_ptr<midisys::iMidiDevice>> devices);

    // Builds, starts and shows the window, as the program does, and waits
    // until its MIDI output has opened and its start-up connects have ended
    // (unless told not to).
    void Start(bool waitForConnect = true, bool waitForOutput = true);
    // Pumps events until the connect the window has under way has ended.
    void WaitForConnect();
    // Pumps events until the window has heard how its output's open ended.
    void WaitForOutput();
    // Closes the window as the close box does and waits until it is gone.
    void Close();
    // Closes the window at once if it is still open.
    void CloseIfOpen();
    // A menu command, as choosing it in the menu bar sends it.
    void Command(int command);

    CKeyboardEngine& engine();

    // The engine's transports; the real ones when empty. Before Start.
    std::optional<tTransportFactory> transports_;
    std::filesystem::path dir_;
    std::filesystem::path settings_;
    std::shared_ptr<midisys::tMidiRecording> recording_ = std::make_shared<midisys::tMidiRecording>();
    std::unique_ptr<midisys::ScopedMidiDevices> devices_;
    ScriptedPrompter prompter_;
    std::vector<tSerialPortInfo> serialPorts_;
    CMelodeckDlg* dlg_ = nullptr;

private:
    serial_ports::tLister previousLister_;
};
