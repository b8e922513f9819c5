#pragma once

// Reads the scrambled rolling log files back into lines, for tests that look at what reached
// the log. Each record is a 4-byte little-endian length and that many bytes of UTF-8, whose
// UTF-16 units are the line's units XORed with the repeating scramble key.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/log/RollingFileLogger.h"

namespace quenda::test {

// The lines of one log file; units outside ASCII become '?'.
inline std::vector<std::string> scrambledLogLines(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string key = RollingFileLogger::kDefaultScrambleKey;
    std::vector<std::string> lines;
    size_t pos = 0;
    while (data.size() - pos >= 4) {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data() + pos);
        const uint32_t n = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
        if (data.size() - pos - 4 < n) {
            break;
        }
        const std::string bytes = data.substr(pos + 4, n);
        pos += 4 + n;
        std::string line;
        size_t unit = 0;
        for (size_t i = 0; i < bytes.size();) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            const int extra = b < 0x80 ? 0 : b >> 5 == 6 ? 1 : b >> 4 == 14 ? 2 : 3;
            uint32_t cp = extra == 0 ? b : extra == 1 ? b & 0x1F : extra == 2 ? b & 0x0F : b & 0x07;
            for (int k = 1; k <= extra && i + k < bytes.size(); ++k) {
                cp = cp << 6 | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
            }
            i += 1 + extra;
            // A unit above the BMP is two UTF-16 units; neither is ASCII once unscrambled.
            if (cp >= 0x10000) {
                line += "??";
                unit += 2;
                continue;
            }
            const uint32_t plain = cp ^ static_cast<unsigned char>(key[unit++ % key.size()]);
            line += plain < 0x80 ? static_cast<char>(plain) : '?';
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// The lines of every log file ("logtrace*.log") under `folder`.
inline std::vector<std::string> scrambledLogLinesUnder(const std::filesystem::path& folder) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file() && name.rfind("logtrace", 0) == 0) {
            for (auto& line : scrambledLogLines(it->path())) {
                lines.push_back(std::move(line));
            }
        }
    }
    return lines;
}

}  // namespace quenda::test
