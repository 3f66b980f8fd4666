/*
 * Writes a known byte pattern through a transport to a pty whose far end echoes it, and collects
 * the echo with both status codes. The board thread, the receiver thread and the calling thread
 * that writes all share r.
 */
#include "support/PtyEcho.h"

#include "link/Status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

PtyEchoResult EchoThroughPty(iCommunicationObject& link, PtyPair& pty, size_t frames, size_t frameSize)
{
    PtyEchoResult r;
    // With i*13 alone the bytes would repeat every 256; the i/256 term shifts each block, so byte
    // 1 is 13 and byte 256 is 3329 mod 256 = 1.
    r.sent.resize(frames * frameSize);
    for (size_t i = 0; i < r.sent.size(); ++i)
        r.sent[i] = static_cast<uint8_t>(i * 13 + i / 256);

    std::thread board([&] {
        for (size_t done = 0; done < r.sent.size();) {
            // One byte at a time; the board stops after 2 s of silence or when an echo cannot be
            // sent.
            std::vector<uint8_t> got = pty.Receive(1, 2000);
            if (got.empty() || !pty.Send(got))
                return;
            done += got.size();
        }
    });
    tStatus readStatus;
    std::thread receiver([&] {
        std::vector<uint8_t> frame(frameSize);
        uint16_t received = 0;
        // Gives up after about two seconds without a whole frame.
        for (int idle = 0; r.echoed.size() < r.sent.size() && idle < 2000 && !readStatus.HasError();) {
            readStatus.Clear(false);
            received = 0;
            link.Read(frame.data(), static_cast<uint32_t>(frameSize), &received, readStatus);
            // A partial frame is dropped and counts as idle; only whole frames are appended.
            if (!readStatus.HasError() && readStatus.Code() == 0 && received == frameSize) {
                r.echoed.insert(r.echoed.end(), frame.begin(), frame.end());
                idle = 0;
            } else {
                ++idle;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // Clears whatever the link still holds once reading stops.
        link.Purge(readStatus);
    });
    tStatus writeStatus;
    for (size_t i = 0; i < frames; ++i) {
        uint32_t written = 0;
        link.Write(r.sent.data() + i * frameSize, static_cast<uint32_t>(frameSize), &written, writeStatus);
        if (written != frameSize) {
            ADD_FAILURE() << "frame " << i << " not written";
            break;
        }
    }
    receiver.join();
    board.join();
    r.writeCode = writeStatus.Code();
    r.readCode = readStatus.Code();
    return r;
}
