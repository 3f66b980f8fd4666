#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/KeyNotifyTarget.h"

// Keeps every key notification as text ("down 51", "up 62", "release all"),
// so whole sequences compare at a glance.
class RecordingKeyTarget : public iKeyNotifyTarget {
public:
    void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        char text[64];
        if (message == kKeyStateMessage && (lParam == 0 || lParam == 1))
            std::snprintf(text, sizeof text, "%s %u", lParam ? "down" : "up", unsigned(wParam));
        else if (message == kReleaseAllKeysMessage && wParam == 0 && lParam == 0)
            std::snprintf(text, sizeof text, "release all");
        else
            std::snprintf(text, sizeof text, "message %#x %lu %ld", unsigned(message), (unsigned long)wParam,
                          (long)lParam);
        std::lock_guard<std::mutex> g(lock_);
        posted_.emplace_back(text);
    }

    // Whether `text` was posted since the last Take. The engine posts a key
    // right after its note, so a test that saw the note waits for this too.
    bool Holds(const std::string& text)
    {
        std::lock_guard<std::mutex> g(lock_);
        return std::find(posted_.begin(), posted_.end(), text) != posted_.end();
    }

    // Returns what was posted since the last call.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> g(lock_);
        return std::exchange(posted_, {});
    }

private:
    std::mutex lock_;
    std::vector<std::string> posted_;
};
