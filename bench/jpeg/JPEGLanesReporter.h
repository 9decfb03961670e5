// The JPEG benchmarks' reporter: the ratio summary against libjpeg, then
// libjpeg's second mode against ours (or our own second mode) on one lane
// (CPU time) and libjpeg on one thread against ours on all lanes (wall
// time).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchRatio.h"

namespace jpegbench {

class LanesReporter : public BenchRatioReporter {
public:
    // secondPeer: the name of libjpeg's other run ("libjpeg fancy", ...);
    // secondOurs: the name of our run it is compared with.
    LanesReporter(uint32_t lanes, std::string secondPeer, std::string secondOurs = "ours")
        : BenchRatioReporter("libjpeg"),
          lanes_(lanes),
          secondPeer_(std::move(secondPeer)),
          secondOurs_(std::move(secondOurs)) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        BenchRatioReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                wall_[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
                cpu_[run.benchmark_name()].push_back(run.GetAdjustedCPUTime());
            }
    }
    void PrintSummary() const {
        BenchRatioReporter::PrintSummary();
        printf("\nTime ratio, %s / %s, 1 lane (CPU time)\n", secondPeer_.c_str(), secondOurs_.c_str());
        const std::string second = "/" + secondPeer_;
        for (const auto& [name, times] : cpu_) {
            if (!EndsWith(name, second)) continue;
            const std::string image = name.substr(0, name.size() - second.size());
            const auto ours = cpu_.find(image + "/" + secondOurs_);
            if (ours != cpu_.end()) printf("  %-44s %6.3f\n", image.c_str(), Mean(times) / Mean(ours->second));
        }
        printf("\nWall time ratio, libjpeg (1 thread) / ours on %u lanes\n", lanes_);
        const std::string suffix = ", " + std::to_string(lanes_) + " lanes/ours/real_time";
        for (const auto& [name, times] : wall_) {
            if (!EndsWith(name, suffix)) continue;
            const std::string image = name.substr(0, name.size() - suffix.size());
            const auto peer = wall_.find(image + "/libjpeg");
            if (peer != wall_.end()) printf("  %-44s %6.3f\n", image.c_str(), Mean(peer->second) / Mean(times));
        }
    }

private:
    static bool EndsWith(const std::string& name, const std::string& suffix) {
        return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
    static double Mean(const std::vector<double>& v) {
        double total = 0;
        for (double t : v) total += t;
        return v.empty() ? 0 : total / double(v.size());
    }
    uint32_t lanes_;
    std::string secondPeer_;
    std::string secondOurs_;
    std::map<std::string, std::vector<double>> wall_, cpu_;
};

}  // namespace jpegbench
