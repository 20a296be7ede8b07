// Benchmark program (not a test): prints the simulator's speed figures.
#include <cstdio>

int main() {
    std::puts("no figures yet");
    return 0;
}
