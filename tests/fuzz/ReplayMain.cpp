// Feeds inputs through a fuzz target's entry once, without libFuzzer: the built-in seeds,
// then every file named (folders are walked), such as the inputs of faults found before.
// Also writes the seed corpus and the dictionary for a libFuzzer run.
//
//   <program> [FILE|DIR...]            replay the seeds and those inputs
//   <program> --write-corpus DIR       write the seeds as files into DIR
//   <program> --write-dict FILE        write the dictionary (may be empty)

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzTarget.h"

namespace quenda::fuzz {

void fail(const char* what) {
    std::fprintf(stderr, "fuzz target: %s\n", what);
    std::abort();
}

}  // namespace quenda::fuzz

namespace {

void feed(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A dictionary entry: the word in double quotes, with quotes, backslashes and bytes outside
// printable ASCII written as \xNN.
std::string dictionaryLine(const std::string& word) {
    std::string line = "\"";
    for (unsigned char c : word) {
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            line += hex;
        } else {
            line += static_cast<char>(c);
        }
    }
    return line + "\"\n";
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--write-corpus") {
        fs::create_directories(args[1]);
        const auto seeds = quenda::fuzz::seedInputs();
        for (size_t i = 0; i < seeds.size(); ++i) {
            std::ofstream(fs::path(args[1]) / ("seed-" + std::to_string(i)), std::ios::binary)
                << seeds[i];
        }
        std::printf("%zu seeds written to %s\n", seeds.size(), args[1].c_str());
        return 0;
    }
    if (args.size() == 2 && args[0] == "--write-dict") {
        std::ofstream out(args[1], std::ios::binary);
        for (const std::string& word : quenda::fuzz::dictionaryWords()) {
            out << dictionaryLine(word);
        }
        return 0;
    }
    size_t count = 0;
    for (const std::string& seed : quenda::fuzz::seedInputs()) {
        feed(seed);
        ++count;
    }
    for (const std::string& arg : args) {
        if (fs::is_directory(arg)) {
            for (const auto& entry : fs::recursive_directory_iterator(arg)) {
                if (entry.is_regular_file()) {
                    feed(readFile(entry.path()));
                    ++count;
                }
            }
        } else {
            feed(readFile(arg));
            ++count;
        }
    }
    std::printf("%zu inputs replayed\n", count);
    return count > 0 ? 0 : 1;
}
