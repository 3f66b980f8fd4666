/*
 * Converts between byte vectors and text of space-separated hexadecimal words for tests. ToHex
 * writes two uppercase digits per byte with single spaces between them.
 */
#include "support/BoardsimTestHelpers.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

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
    // Four chars fit two hex digits plus the terminating null.
    char cell[4];
    for (const uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, "%02X", b);
        if (!out.empty())
            out += ' ';
        out += cell;
    }
    return out;
}

} // namespace boardsim_test
