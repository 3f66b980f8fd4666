// The Windows installer's size, and what makes it up: the single setup file
// the mingw build makes (scripts/wine-test.sh, or
// cmake --build build/mingw --target installer), the stripped program it
// ships, the manual, and the embedded synth's SoundFont and the licences.
// Goal: one file that installs a program which plays with no other download.
//
//   bench_windows_installer [MINGW_BUILD_FOLDER]    (default: build/mingw)

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The size of `path`, or -1 where it is missing.
long long SizeOf(const fs::path& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? -1 : static_cast<long long>(size);
}

void Row(const char* what, const fs::path& path)
{
    const long long size = SizeOf(path);
    if (size < 0)
        std::printf("%-34s missing (%s)\n", what, path.string().c_str());
    else
        std::printf("%-34s %10lld bytes %7.2f MiB\n", what, size, size / 1048576.0);
}

} // namespace

int main(int argc, char** argv)
{
    const fs::path build = argc > 1 ? fs::path(argv[1]) : fs::path("build/mingw");
    std::vector<fs::path> setups;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(build, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("Melodeck-") && name.ends_with("-setup.exe"))
            setups.push_back(entry.path());
    }
    if (setups.empty()) {
        std::fprintf(stderr,
                     "bench_windows_installer: no Melodeck-*-setup.exe in %s: build the installer target "
                     "of the mingw build first\n",
                     build.string().c_str());
        return 1;
    }
    for (const fs::path& setup : setups)
        Row(setup.filename().string().c_str(), setup);
    std::printf("what it installs (uncompressed):\n");
    Row("  Melodeck.exe (stripped)", build / "app/windows/dist/Melodeck.exe");
    Row("  Help.chm", build / "app/windows/help/Help.chm");
    Row("  TimGM6mb.sf2", build / "app/TimGM6mb.sf2");
    Row("  TimGM6mb-license.txt", build / "TimGM6mb-license.txt");
    // FluidSynth's licence lives with its cached build, which the tree's cache names.
    std::ifstream cache(build / "CMakeCache.txt");
    const std::string key = "MELODECK_FLUIDSYNTH_LICENSE:INTERNAL=";
    for (std::string line; std::getline(cache, line);) {
        if (line.starts_with(key))
            Row("  FluidSynth-license.txt", line.substr(key.size()));
    }
    std::printf("installer files: %zu (goal: 1)\n", setups.size());
    return 0;
}
