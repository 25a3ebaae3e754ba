// The console table of Google Benchmark, keeping the median time of every
// benchmark run with repetitions, for the ratios printed after the table.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args)] =
                    run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // The median real time of each benchmark by name, in its own time unit.
    std::map<std::string, double> medians;
};
