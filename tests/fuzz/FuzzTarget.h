#pragma once

// One fuzz target: its libFuzzer entry and the seed inputs it starts from. The same sources
// build a libFuzzer program (clang, -fsanitize=fuzzer) and, with ReplayMain.cpp, a plain
// program that feeds the seeds or given files through the entry once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace quenda::fuzz {

// The seeds of this target, built from the converters' worked examples.
std::vector<std::string> seedInputs();

// Words for libFuzzer's dictionary (written as a dictionary file by the replay program).
std::vector<std::string> dictionaryWords();

// Stops the process so that the fuzzer (or the replay test) reports the input.
[[noreturn]] void fail(const char* what);

}  // namespace quenda::fuzz
