// The benchmarks' main: Google Benchmark's console output, then a table of every rendering case's
// CPU cost per audio second beside its ratio to the library-maths floor at the same host rate, all
// from this one run (medians when --benchmark_repetitions is given).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>

namespace
{
    class RatioReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns (const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns (runs);
            for (const auto& run : runs)
            {
                const auto counter = run.counters.find ("cpu_per_audio_second");
                if (counter == run.counters.end())
                    continue;
                const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
                if (median || run.run_type == Run::RT_Iteration)
                {
                    auto& entry = figures[{ run.run_name.function_name, run.run_name.args }];
                    if (median || ! entry.second)
                        entry = { counter->second.value, median };
                }
            }
        }

        void Finalize() override
        {
            ConsoleReporter::Finalize();
            std::printf ("\n%-28s %8s %14s %18s\n", "case", "rate", "cpu/audio s", "x maths floor");
            for (const auto& [key, value] : figures)
            {
                const auto floor = figures.find ({ "libraryMathsOnly", key.second });
                const double ratio = floor != figures.end() && floor->second.first > 0.0 ? value.first / floor->second.first : 0.0;
                std::printf ("%-28s %8s %14.4f %18.3f\n", key.first.c_str(), key.second.c_str(), value.first, ratio);
            }
        }

    private:
        // (case, rate) -> (cpu per audio second, is a median)
        std::map<std::pair<std::string, std::string>, std::pair<double, bool>> figures;
    };
}

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
