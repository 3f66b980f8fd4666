#pragma once

#include "midi/ServerStream.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Keeps the synth's stream to a sound server: when the server or the stream
// goes away (killed, restarted, the stream killed, the session ended), it
// says so once and tries again, 0.1 s after the loss and then less often, up
// to every second, until a server answers; the same where none answered at the
// start. The tries run on a thread of its own, so nobody waits on them.
namespace midisys {

class tServerConnection {
public:
    // `onChange(up, words)`: the stream came (back) or went away; on the
    // connection's thread.
    using tOnChange = std::function<void(bool up, const std::string& words)>;

    tServerConnection(iAudioSource& source, tServerStreamOptions options, tServerStreamOpener opener,
                      tOnChange onChange);
    // Closes the stream and stops trying.
    ~tServerConnection();
    tServerConnection(const tServerConnection&) = delete;
    tServerConnection& operator=(const tServerConnection&) = delete;

    // One try on the caller's thread; true when a stream plays.
    bool OpenNow(tServerOpenError& error);
    // Tries in the background from now on until a server answers, and again
    // after every loss.
    void KeepTrying();

    void Wake();
    bool Up() const;
    tServerStreamStats Stats() const;
    std::string ServerName() const;

private:
    void Run();
    void OnLost(const std::string& why);

    iAudioSource& source_;
    tServerStreamOptions options_;
    tServerStreamOpener opener_;
    tOnChange onChange_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::shared_ptr<iServerStream> stream_;
    bool lost_ = false;
    std::string lostWhy_;
    bool stop_ = false;
    bool trying_ = false;
    std::thread thread_;
};

} // namespace midisys
