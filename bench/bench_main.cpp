// Benchmark program (not a test): prints the simulator's speed figures.
#include <cstdio>

void bench_metering(void);

int main() {
    bench_metering();
    return 0;
}
