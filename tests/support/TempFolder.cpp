#include "support/TempFolder.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

namespace test_support {

tTempFolder::tTempFolder()
{
    namespace fs = std::filesystem;
    const fs::path base = fs::temp_directory_path();
    // create_directory reports an existing folder as not created, so a name
    // another process took is never shared: draw again.
    std::random_device seed;
    std::mt19937_64 draw(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, "melodeck-%016llx", static_cast<unsigned long long>(draw()));
        std::error_code ec;
        if (fs::create_directory(base / name, ec)) {
            path_ = (base / name).string();
            return;
        }
        if (ec)
            throw std::runtime_error("cannot create a temp folder: " + ec.message());
    }
    throw std::runtime_error("cannot find a free temp folder name");
}

tTempFolder::~tTempFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace test_support
