// Runs a fuzz target without libFuzzer: over the files given on the command line (corpus
// entries) and over inputs mutated from them with a fixed seed, so that the test suite
// exercises every target deterministically. `-runs=N` sets the number of mutated inputs,
// `-seed=S` the seed, `-max_len=L` the largest input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Each fuzz target defines this entry point with C linkage, so the driver links with any one of
// them unchanged.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// A file that cannot be opened gives an empty vector, so it still runs, as an empty input.
std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Applies one to eight edits in sequence, each to the result of the one before. Only the insert
// case looks at max_len: a corpus entry that is already longer stays long unless a truncate or
// erase shortens it.
void mutate(std::vector<std::uint8_t>& d, std::mt19937_64& rng, std::size_t max_len) {
    int ops = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < ops; ++i) {
        switch (rng() % 6) {
            case 0:  // flip a bit
                if (!d.empty()) d[rng() % d.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                break;
            case 1:  // a random byte
                if (!d.empty()) d[rng() % d.size()] = static_cast<std::uint8_t>(rng());
                break;
            case 2:  // insert bytes
                if (d.size() < max_len) {
                    // The extra one lets the insertion point fall after the last byte, so inputs
                    // can also grow at the end.
                    std::size_t at = d.empty() ? 0 : rng() % (d.size() + 1);
                    std::size_t n = 1 + rng() % 16;
                    for (std::size_t k = 0; k < n && d.size() < max_len; ++k) {
                        d.insert(d.begin() + static_cast<long>(at), static_cast<std::uint8_t>(rng()));
                    }
                }
                break;
            case 3:  // truncate
                // The new length is below the old one, so at least one byte goes and the input may
                // become empty; the other cases therefore test for that before taking a remainder
                // by the size.
                if (!d.empty()) d.resize(rng() % d.size());
                break;
            case 4:  // erase a run
                if (!d.empty()) {
                    std::size_t at = rng() % d.size();
                    // The run is cut at the end of the input: with 10 bytes and a start at 7, at
                    // most 3 are erased.
                    std::size_t n = std::min<std::size_t>(d.size() - at, 1 + rng() % 64);
                    d.erase(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + n));
                }
                break;
            default:  // interesting bytes
                if (!d.empty()) {
                    static const std::uint8_t kBytes[] = {0x00, 0x0A, 0x0D, 0x1A, 0x1B, 0x7F, 0x80, 0xFF};
                    d[rng() % d.size()] = kBytes[rng() % sizeof kBytes];
                }
                break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    long runs = 1000;
    std::uint64_t seed = 1;
    std::size_t max_len = 1 << 16;
    std::vector<std::vector<std::uint8_t>> corpus;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("-runs=", 0) == 0) {
            runs = std::strtol(a.c_str() + 6, nullptr, 10);
        } else if (a.rfind("-seed=", 0) == 0) {
            seed = std::strtoull(a.c_str() + 6, nullptr, 10);
        } else if (a.rfind("-max_len=", 0) == 0) {
            max_len = std::strtoull(a.c_str() + 9, nullptr, 10);
        } else if (std::filesystem::is_directory(a)) {
            for (const auto& e : std::filesystem::directory_iterator(a)) {
                if (e.is_regular_file()) corpus.push_back(read_file(e.path()));
            }
        } else if (std::filesystem::exists(a)) {
            corpus.push_back(read_file(a));
        }
    }
    // One empty input stands in for a missing corpus, which also keeps the remainder by
    // corpus.size() below from dividing by zero.
    if (corpus.empty()) corpus.emplace_back();
    for (const auto& c : corpus) LLVMFuzzerTestOneInput(c.data(), c.size());
    // The standard fixes this generator's output, so the same seed, corpus order and limits give
    // the same inputs again.
    std::mt19937_64 rng(seed);
    for (long r = 0; r < runs; ++r) {
        std::vector<std::uint8_t> d = corpus[rng() % corpus.size()];
        mutate(d, rng, max_len);
        LLVMFuzzerTestOneInput(d.data(), d.size());
    }
    std::printf("%zu corpus inputs and %ld mutated inputs ran clean\n", corpus.size(), runs);
    return 0;
}
