#pragma once

#include <string>

namespace test_support {

// Runs a shell command, gathers what it writes on standard output into out,
// and returns its exit code (-1 when it could not be run or did not exit).
int RunCommand(const std::string& command, std::string& out);

} // namespace test_support
