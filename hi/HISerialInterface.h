#pragma once

#include "hi/Caps.h"
#include "hi/ConnectionTransports.h"
#include "hi/ReplyLog.h"
#include "hi/RequestHandlers.h"
#include "link/CommunicationObject.h"
#include "link/Status.h"
#include "sys/StopSignal.h"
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
// The receive thread runs real-time where the system grants it (the reader of
// midi/RealtimeThread.h, asked for as it starts, without waiting on RTKit).
// On it run only: the transport's WaitForBytes and Read (which wait on the
// device or on readerStop_, never spin), SetTimeouts and Purge as it starts
// and ends; the response chain's decoding into the records under the tCaps
// lock; the reply log's Post; the status record; the frame signal's Notify.
// It opens and closes no file (Connect and Disconnect do, on the driving
// thread) and takes no lock the window holds: the window reads the engine's
// snapshot, never the records. While the board streams it allocates nothing
// of its own (the buffers and the sample's room are made before it starts);
// the records' histories are deques, which take a small block every few
// hundred samples.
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
    // Pause between two attempts at a frame header, for a transport that
    // can neither wait for bytes nor make its read wait for them.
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
    // Notified by the receive thread once a sample of the board (a data
    // frame of each enabled kind) is stored and differs from the one before,
    // and when the thread stops by itself (a lost board, a broken stream), so
    // the reader of the records runs only when there is something new.
    // nullptr: nobody is told. The signal must outlive the connection.
    void SetFrameSignal(sys::WakeSignal* signal);
    // From any thread, while another runs the sequence: every wait for a
    // reply and the transport's reset pause end at once and fail, so an
    // attempt nobody wants any more ends at its next wait. For good: the
    // connection is not to be used for another attempt.
    void Abandon();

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
    // The receive loop and its steps, receive thread only.
    void ReadFrames(tStatus& local);
    bool ReadHeader(uint8_t& code, uint32_t& length, tStatus& local);
    bool ReadBody(uint32_t length, tStatus& local);
    void DigestFrame(uint8_t code, uint32_t length, tStatus& local);
    void NoteDataFrame(const uint8_t* body, uint32_t length);
    void StopReading(tStatus& local);
    bool LaunchReader(tStatus& status);
    enum class tSendResult { Sent, NotBuilt, NotWritten };
    // Builds the request into the send buffer and writes it; anything but
    // Sent leaves a code in status.
    tSendResult SendRequest(int32_t code, const uint8_t* params, tStatus& status);
    bool RequireOpenTransport(tStatus& status);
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
    // Raised to end the receive thread's wait for bytes.
    sys::StopSignal readerStop_;
    // Set while Disconnect closes the port: the thread's parting purge,
    // which only readies the port for more requests, is then skipped.
    std::atomic<bool> closing_{false};
    sys::StopSignal abandon_;
    // The frames of the sample being received, and of the last one told.
    std::vector<uint8_t> sample_;
    std::vector<uint8_t> lastSample_;
};
