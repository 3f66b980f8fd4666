#pragma once

#include <cstdint>
#include <span>
#include <string>

// Status codes in words for the people who see them: what went wrong and what
// to try, the code itself at most in brackets after it. The one table every
// message about a failed connection takes its words from.
namespace status {

struct tWords {
    int32_t code;
    const char* what;    // "{device}" stands for the device's name
    const char* tryThis; // a question or a step the user can act on
};

// Every code of Status.h a connection can end with.
std::span<const tWords> WordsTable();

// "<what>: <try> (<detail>, code <n>)"; detail may be empty. A code not in
// the table is a board's own refusal when it fits in the byte a board
// answers with, else an unknown failure: either still gets words.
std::string Explain(int32_t code, const std::string& device, const std::string& detail = {});

} // namespace status
