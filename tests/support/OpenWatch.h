#pragma once

#include <string>

// Counts the times anything opens a file (a pty slave, say) from now on, so a
// test can prove that listing ports or starting up opened none but the one
// it should.
class tOpenWatch {
public:
    explicit tOpenWatch(const std::string& path);
    ~tOpenWatch();
    tOpenWatch(const tOpenWatch&) = delete;
    tOpenWatch& operator=(const tOpenWatch&) = delete;

    bool Ok() const { return watch_ >= 0; }
    // Opens seen since the watch began.
    int Opens();

private:
    int fd_ = -1;
    int watch_ = -1;
    int opens_ = 0;
};
