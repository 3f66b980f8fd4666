#pragma once

// An emulated board on a pseudo-terminal for the integration tests,
// reachable under the name the device enumeration lists it by: a virtual
// adapter's serial number or the terminal's path.

#include "link/SerialDevicePaths.h"
#include "tools/boardsim/AdapterRegistration.h"
#include "tools/boardsim/BoardEmulator.h"
#include "tools/boardsim/BoardSimulator.h"
#include "tools/boardsim/PtyEndpoint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace engine_test {

enum class tRoute { Adapter, SerialPort };

inline std::string RouteName(const ::testing::TestParamInfo<tRoute>& info)
{
    return info.param == tRoute::Adapter ? "ThroughAVirtualAdapter" : "ThroughTheSerialPort";
}

// Polls until done() holds; false when it has not by the limit.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class tTestBoard {
public:
    // Puts something between the board and its line (a slower wire, say).
    using tLineWrapper = std::function<boardsim::iBoardEndpoint&(boardsim::iBoardEndpoint& line)>;

    // running false: the line exists but no board answers on it. stableLink:
    // on the serial-port route, the board is reached through a link of this
    // path to its terminal (as udev's by-id links are), so a board started
    // again is found under the same name.
    tTestBoard(const boardsim::tBoardIdentity& identity, tRoute route, const std::string& serial,
               bool running = true, const std::string& stableLink = "", const tLineWrapper& wrap = {})
        : board_(identity), route_(route)
    {
        std::string error;
        if (!line_.Open(error)) {
            ADD_FAILURE() << error;
            return;
        }
        if (route == tRoute::Adapter) {
            if (!registration_.Register(serial, line_.Path(), error))
                ADD_FAILURE() << error;
            name_.assign(serial.begin(), serial.end());
        } else {
            portPath_ = line_.Path();
            if (!stableLink.empty()) {
                if (::symlink(line_.Path().c_str(), stableLink.c_str()) != 0)
                    ADD_FAILURE() << "cannot link " << stableLink;
                portPath_ = link_ = stableLink;
            }
            RegisterSerialDevicePath(portPath_);
            name_.assign(portPath_.begin(), portPath_.end());
        }
        if (running) {
            boardsim::iBoardEndpoint& line = wrap ? wrap(line_) : line_;
            simulator_ = std::make_unique<boardsim::tBoardSimulator>(board_, line);
            if (!simulator_->Start())
                ADD_FAILURE() << "simulator did not start";
        }
    }
    ~tTestBoard() { Vanish(); }

    // The board goes away mid-session: its thread ends and the pty closes.
    void Vanish()
    {
        if (simulator_)
            simulator_->Stop();
        simulator_.reset();
        registration_.Remove();
        if (route_ == tRoute::SerialPort && line_.IsOpen())
            UnregisterSerialDevicePath(portPath_);
        if (!link_.empty())
            ::unlink(link_.c_str());
        link_.clear();
        line_.Close();
    }
    tTestBoard(const tTestBoard&) = delete;
    tTestBoard& operator=(const tTestBoard&) = delete;

    boardsim::tBoardEmulator& Board() { return board_; }
    const std::wstring& Name() const { return name_; }

private:
    boardsim::tBoardEmulator board_;
    tRoute route_;
    boardsim::tPtyEndpoint line_;
    boardsim::tAdapterRegistration registration_;
    std::unique_ptr<boardsim::tBoardSimulator> simulator_;
    std::wstring name_;
    std::string portPath_; // the registered path on the serial-port route
    std::string link_;
};

} // namespace engine_test
