/*
 * Runs a shell command through popen, appends its standard output in 4096-byte chunks until end of
 * file, then turns pclose's wait status into the exit code.
 */
#include "support/RunCommand.h"

#include <cstdio>
#include <sys/wait.h>

namespace test_support {

int RunCommand(const std::string& command, std::string& out)
{
    out.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = pclose(pipe);
    // A command ended by a signal has no exit status, so it reports -1, the same as a failed
    // start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace test_support
