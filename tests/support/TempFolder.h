#pragma once

#include <string>

namespace test_support {

// A fresh folder under the system's temp folder, removed with everything in it.
// Works on every platform the tests build for, so suites need no mkdtemp.
class tTempFolder {
public:
    tTempFolder();
    ~tTempFolder();
    tTempFolder(const tTempFolder&) = delete;
    tTempFolder& operator=(const tTempFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

} // namespace test_support
