#pragma once

// The Windows side of tests/windows/sink_probe.cpp: questions about the
// private sound server's sink, asked over standard output and answered on
// standard input. Only there when the program runs under sink_probe
// (MELODECK_SINK_PROBE set); times are converted to the program's own
// steady clock (player::NowUs).
#include "midi/PlayerThread.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

struct tOnset {
    int64_t frame = 0;    // in the sink's monitor recording
    int64_t playedUs = 0; // on our steady clock
};

class tSinkProbe {
public:
    static bool Available()
    {
        const char* set = std::getenv("MELODECK_SINK_PROBE");
        return set && *set;
    }

    std::string Ask(const std::string& question)
    {
        std::printf("@@probe %s\n", question.c_str());
        std::fflush(stdout);
        char line[1 << 16];
        if (!std::fgets(line, sizeof line, stdin))
            return {};
        std::string answer = line;
        while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
            answer.pop_back();
        return answer;
    }

    // The probe's clock minus ours, from the closest of a few round trips;
    // off by at most half that trip (reported in `errorUs`).
    int64_t Offset(int64_t* errorUs = nullptr)
    {
        int64_t best = 0, bestTrip = INT64_MAX;
        for (int i = 0; i < 8; ++i) {
            const int64_t before = midisys::player::NowUs();
            const long long theirs = std::atoll(Ask("clock").c_str());
            const int64_t after = midisys::player::NowUs();
            if (after - before < bestTrip) {
                bestTrip = after - before;
                best = theirs - (before + after) / 2;
            }
        }
        if (errorUs)
            *errorUs = bestTrip / 2;
        offset_ = best;
        return best;
    }

    std::string SinkState() { return Ask("sink"); }

    // Rises to `level` (of 32767) at the monitor that played between
    // `fromUs` and `toUs` on our clock; Offset() first.
    std::vector<tOnset> Onsets(int64_t fromUs, int64_t toUs, int level)
    {
        std::istringstream answer(Ask("onsets " + std::to_string(fromUs + offset_) + " " +
                                      std::to_string(toUs + offset_) + " " + std::to_string(level)));
        size_t count = 0;
        answer >> count;
        std::vector<tOnset> onsets;
        for (size_t i = 0; i < count && answer; ++i) {
            tOnset o;
            answer >> o.frame >> o.playedUs;
            o.playedUs -= offset_;
            onsets.push_back(o);
        }
        return onsets;
    }

    struct tCpu {
        int64_t childUs = -1, serverUs = -1, atUs = 0;
    };
    tCpu Cpu()
    {
        tCpu cpu;
        std::istringstream answer(Ask("cpu"));
        answer >> cpu.childUs >> cpu.serverUs >> cpu.atUs;
        return cpu;
    }

private:
    int64_t offset_ = 0;
};

} // namespace test_support
