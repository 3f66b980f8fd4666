#include "support/BoardsimTestHelpers.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace boardsim_test {

std::vector<uint8_t> Hex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
    return bytes;
}

std::string ToHex(const std::vector<uint8_t>& bytes)
{
    std::string out;
    char cell[4];
    for (const uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, "%02X", b);
        if (!out.empty())
            out += ' ';
        out += cell;
    }
    return out;
}

tTempFolder::tTempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "melodeck-boardsim-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

tTempFolder::~tTempFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace boardsim_test
