// Console reporter that also prints the ratio of pairs of benchmarks run in
// the same binary, so speed goals read as "x times the baseline". With
// --benchmark_repetitions the ratios come from the medians, also when only
// the aggregates are reported.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kel::bench {

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    struct ratio {
        std::string label;
        std::string subject;               ///< benchmark name (prefix match)
        std::string baseline;              ///< benchmark name (prefix match)
        bool higher_is_better_rate = true; ///< compare items or bytes per second
    };

    explicit ratio_reporter(std::vector<ratio> ratios) : ratios_(std::move(ratios)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            // With repetitions the ratio is taken from the medians (the only
            // runs reported with --benchmark_report_aggregates_only); a single
            // run stands for itself. Either way the key is the name without
            // the repetition or aggregate suffix.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if ((!median && !single) || run.iterations == 0 || run.error_occurred)
                continue;
            // Seconds per iteration, from real time: the goals are about wall-clock throughput.
            seconds_[run.run_name.str()] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto& r : ratios_) {
            const double subject = find(r.subject);
            const double baseline = find(r.baseline);
            if (subject > 0 && baseline > 0)
                std::printf("ratio %-48s %8.2fx\n", r.label.c_str(), baseline / subject);
        }
        std::fflush(stdout);
    }

private:
    double find(const std::string& prefix) const
    {
        for (const auto& [name, seconds] : seconds_)
            if (name.rfind(prefix, 0) == 0)
                return seconds;
        return 0;
    }

    std::vector<ratio> ratios_;
    std::map<std::string, double> seconds_;
};

/// Runs the registered benchmarks with the ratio reporter.
inline int run_with_ratios(int argc, char** argv, std::vector<ratio_reporter::ratio> ratios)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ratio_reporter reporter(std::move(ratios));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace kel::bench
