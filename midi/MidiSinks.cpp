/*
 * Records what test sinks receive: a tRecordingMidiDevice opens tRecordingMidiSink objects that
 * all share one tMidiRecording, and each accepted Send or SetVolume appends a timed entry to it. A
 * test can then read, filter or wait on messages from every sink the device opened. The
 * recording's mutex guards the vector, and its condition variable wakes waiters after each add.
 * The device counts successful opens and can be told to fail them.
 */
#include "midi/MidiSinks.h"

#include <chrono>

namespace midisys {

void tMidiRecording::Add(const tRecordedMessage& m)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        messages_.push_back(m);
    }
    // Notified after the lock is released, so a woken WaitForSize can take the mutex at once.
    added_.notify_all();
}

std::vector<tRecordedMessage> tMidiRecording::Messages() const
{
    std::lock_guard<std::mutex> g(lock_);
    // Returns a copy made under the lock, so the caller can iterate while sinks keep adding.
    return messages_;
}

std::vector<tRecordedMessage> tMidiRecording::WithStatus(uint8_t status) const
{
    std::lock_guard<std::mutex> g(lock_);
    std::vector<tRecordedMessage> out;
    for (const auto& m : messages_) {
        // A Volume entry whose low byte happens to equal `status` is skipped.
        if (m.kind == tRecordedMessage::tKind::ShortMessage && m.Status() == status)
            out.push_back(m);
    }
    return out;
}

size_t tMidiRecording::Size() const
{
    std::lock_guard<std::mutex> g(lock_);
    return messages_.size();
}

void tMidiRecording::Clear()
{
    std::lock_guard<std::mutex> g(lock_);
    messages_.clear();
}

bool tMidiRecording::WaitForSize(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> g(lock_);
    // The predicate is checked before waiting, so the call returns true at once if enough messages
    // are already in. It returns false on timeout.
    return added_.wait_for(g, std::chrono::milliseconds(timeoutMs),
                           [&] { return messages_.size() >= count; });
}

bool tRecordingMidiSink::Send(uint32_t message, int64_t timeUs)
{
    recording_->Add({tRecordedMessage::tKind::ShortMessage, message, timeUs});
    return true;
}

bool tRecordingMidiSink::SetVolume(uint32_t volume, int64_t timeUs)
{
    // A device built without volume records nothing here.
    if (!hasVolume_)
        return false;
    recording_->Add({tRecordedMessage::tKind::Volume, volume, timeUs});
    return true;
}

std::shared_ptr<iMidiSink> tRecordingMidiDevice::Open()
{
    std::lock_guard<std::mutex> g(lock_);
    // A refused open is not counted in opens_.
    if (failOpen_)
        return nullptr;
    ++opens_;
    return std::make_shared<tRecordingMidiSink>(recording_, hasVolume_);
}

void tRecordingMidiDevice::SetFailOpen(bool fail)
{
    std::lock_guard<std::mutex> g(lock_);
    failOpen_ = fail;
}

int tRecordingMidiDevice::OpenCount() const
{
    std::lock_guard<std::mutex> g(lock_);
    return opens_;
}

} // namespace midisys
