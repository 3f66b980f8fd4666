#pragma once

#include "hi/Caps.h"
#include "hi/ConnectionTransports.h"
#include "hi/ReplyLog.h"
#include "hi/RequestHandlers.h"
#include "link/CommunicationObject.h"
#include "link/Status.h"
#include "sys/WakeSignal.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// One host-interface connection to a board: finds the devices a board may sit
// behind, opens one through the matching transport, runs the receive thread
// that digests response frames into the records this class derives from, and
// offers the request sequences that bring a board to streaming.
//
// Threads: one thread at a time drives the connection (every public call);
// the receive thread is the connection's own. The records are read through
// the tCaps accessors, which take the tCaps lock.
//
// SetDeviceList copies the caller's list; RefreshDevices replaces the copy with
// the devices found, which DeviceNames shows. The connection never keeps a
// pointer to a list of the caller's.
class tHISerialInterface : public tCaps {
public:
    static constexpr uint32_t kDefaultTimeout = 1000;
    // Attempts at a frame body before the frame counts as lost. Each waits
    // for bytes up to the transport's read time-out, so a body that trickles
    // in over a slow line or in USB packets still completes.
    static constexpr int kBodyAttempts = 1000;
    // Pause between two attempts at a frame header, for a transport whose
    // read came back without waiting for bytes.
    static constexpr uint32_t kHeaderPauseMs = 1;

    tHISerialInterface();
    explicit tHISerialInterface(tTransportFactory factory);
    ~tHISerialInterface() override;
    tHISerialInterface(const tHISerialInterface&) = delete;
    tHISerialInterface& operator=(const tHISerialInterface&) = delete;

    // The engine's sequence, in calling order.
    void SetDeviceList(const std::vector<std::wstring>* list, tStatus& status);
    // Adapters first, in device-index order, then serial ports, into
    // DeviceNames; -1 on failure.
    int32_t RefreshDevices(tStatus& status);
    // Opens device list entry index, resets the board, configures the line
    // and allocates the buffers. The receive thread is not started yet.
    void Connect(int32_t index, tStatus& status);
    // Starts the receive thread, or restarts one that stopped after an error.
    void StartReader(tStatus& status);
    void GetDeviceCaps(tDeviceCaps& out, tStatus& status, bool refresh);
    void QueryBoardType(uint8_t& out, tStatus& status, bool refresh);
    void ReadPlimCaps(tStatus& status);
    void EnableDataKind(int32_t kind, tStatus& status);
    void SetSampleRate(uint8_t rate, tStatus& status);
    void StartStreaming(int32_t count, int32_t width, tStatus& status);
    // Non-zero while a transport exists and reports itself open.
    int IsConnected();
    // Copies the receive side's status into out; 1 while the thread is meant to run.
    int IsReaderRunning(tStatus& out);
    // Back to idle from any state; the device list stays.
    void Disconnect();
    // Notified by the receive thread each time it has stored a data frame,
    // so the reader of the records can run at once instead of on a timer.
    // nullptr: nobody is told. The signal must outlive the connection.
    void SetFrameSignal(sys::WakeSignal* signal);

    // Steps of the sequences above.
    int32_t EnumerateDevices(tStatus& status);
    void SendWithAck(int32_t code, const uint8_t* params, tStatus& status);
    void ReadDataKindFlags(int32_t kind, tStatus& status);
    bool HasDataKind(int32_t kind, tStatus& status);
    void AllocateBuffers(tStatus& status);
    void ResetBuffers(tStatus& status);
    // Stops the receive thread and waits, without limit, until it has ended.
    void WaitForReaderExit();
    uint16_t GetMaxBufferLength();

    int32_t DeviceIndex() const { return deviceIndex_; }
    // Why the device of the last Connect did not open, where the user can act on it.
    tOpenFailure OpenFailure() const { return openFailure_; }
    bool IsStreaming() const { return streaming_ != 0; }
    // The names the connection knows: the last enumeration or the caller's list.
    const std::vector<std::wstring>& DeviceNames() const { return deviceNames_; }

private:
    static int32_t ReaderThreadProc(tHISerialInterface* connection);
    void ReadFrames(tStatus& local);
    bool LaunchReader(tStatus& status);
    enum class tSendResult { Sent, NotBuilt, NotWritten };
    // Builds the request into the send buffer and writes it; anything but
    // Sent leaves a code in status.
    tSendResult SendRequest(int32_t code, const uint8_t* params, tStatus& status);
    bool RequireOpenTransport(tStatus& status);
    bool IsNewSample(uint8_t kind);
    void FreeBuffers();

    tTransportFactory factory_;
    std::unique_ptr<uint8_t[]> receiveBuffer_;
    uint32_t receiveLength_ = 0; // the transport's figure; bodies above it are refused
    std::unique_ptr<uint8_t[]> sendBuffer_;
    std::atomic<int32_t> readerStopped_{1};
    std::unique_ptr<iCommunicationObject> transport_;
    int32_t deviceIndex_ = -1;
    bool haveDeviceList_ = false;
    std::vector<std::wstring> deviceNames_;
    std::thread readerThread_;
    tStatus linkStatus_;
    tReplyLog replyLog_;
    tResponseProcessor_10 responseChain_;
    tCommandGenerator_10 commandChain_;
    uint32_t readTimeout_ = kDefaultTimeout;
    uint32_t writeTimeout_ = kDefaultTimeout;
    int32_t streaming_ = 0;
    tOpenFailure openFailure_ = tOpenFailure::None;
    std::atomic<sys::WakeSignal*> frameSignal_{nullptr};
};
