// A console reporter for benchmarks run in pairs "<work>/ours" and
// "<work>/<peer>": after the run it prints, per work, the ratio of the
// peer's mean CPU time to ours (above 1: ours is faster).
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class BenchRatioReporter : public benchmark::ConsoleReporter {
public:
    explicit BenchRatioReporter(std::string peer)
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular), peer_(std::move(peer)) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                times_[run.benchmark_name()].push_back(run.GetAdjustedCPUTime());
    }
    void PrintSummary() const {
        printf("\nTime ratio, %s / ours (above 1: ours is faster)\n", peer_.c_str());
        for (const auto& [name, times] : times_) {
            const size_t slash = name.rfind('/');
            if (slash == std::string::npos || name.substr(slash + 1) != "ours") continue;
            const auto other = times_.find(name.substr(0, slash) + "/" + peer_);
            if (other == times_.end()) continue;
            printf("  %-44s %6.3f\n", name.substr(0, slash).c_str(), Mean(other->second) / Mean(times));
        }
    }

private:
    static double Mean(const std::vector<double>& v) {
        double total = 0;
        for (double t : v) total += t;
        return total / double(v.size());
    }
    std::string peer_;
    std::map<std::string, std::vector<double>> times_;
};
