// pellix_bench_table: the suite's table (and JSON) for the images on the command line; what
// scripts/bench.sh runs. `pellix bench` of the tool runs the same suite.
#include <iostream>
#include <string>
#include <vector>

#include "benchcore.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    Bench::BenchOptions options;
    std::string error;
    if (!Bench::ParseBenchArguments(arguments, options, error)) {
        std::cerr << "pellix_bench_table: " << error << "\nusage: pellix_bench_table " << Bench::BenchUsage()
                  << "\n";
        return 2;
    }
    return Bench::RunBench(options, std::cout, std::cerr);
}
