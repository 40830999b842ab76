// The start benchmark's class-data part alone (launcher_start_bench ends with
// it): usage class_data_start_bench [runs].
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/ClassDataStarts.h"

int main(int argc, char** argv) {
    // An argument below 5 is raised to 5, and so is text that atoi reads as 0; without one it is
    // 11 runs.
    int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 11;
    // Only labels the output: a RelWithDebInfo build is reported as not shipped, yet still timed.
    bool shipped = std::string(ORVANTA_BENCH_BUILD_TYPE) == "Release" && !ORVANTA_BENCH_FAULT_INJECTION;
    std::printf("launcher built as %s, fault injection %s: %s\n", ORVANTA_BENCH_BUILD_TYPE,
                ORVANTA_BENCH_FAULT_INJECTION ? "on" : "off",
                shipped ? "as shipped"
                        : "NOT as shipped (configure with -DCMAKE_BUILD_TYPE=Release -DORVANTA_FAULT_INJECTION=OFF)");
    return printClassDataStarts(runs) ? 0 : 1;
}
