// Signals and measures shared by the voice codec tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioTerm.h"

namespace quenda::audio::test {

struct TermDeleter {
    void operator()(IAudioTerm* term) const { term->Release(); }
};
// A terminal released at scope end.
using TermPtr = std::unique_ptr<IAudioTerm, TermDeleter>;

// A deterministic speech-like signal: voiced syllables (a gliding fundamental with decaying
// harmonics under a syllable envelope) separated by short pauses.
inline std::vector<int16_t> speechLike(size_t samples, int rate, double level = 8000.0,
                                       double pitch = 120.0) {
    std::vector<int16_t> out(samples);
    double phase = 0.0;
    for (size_t i = 0; i < samples; ++i) {
        double t = static_cast<double>(i) / rate;
        double syllable = std::fmod(t, 0.25) / 0.25;  // four syllables a second
        double envelope = syllable < 0.8 ? std::sin(M_PI * syllable / 0.8) : 0.0;
        double f0 = pitch + pitch / 3 * std::sin(2 * M_PI * 0.7 * t);
        phase += 2 * M_PI * f0 / rate;
        double value = 0.0;
        for (int h = 1; h <= 12; ++h) {
            double frequency = f0 * h;
            if (frequency > rate * 0.45) {
                break;
            }
            // A formant-like emphasis near 500 Hz and 1500 Hz.
            double formant = std::exp(-std::pow((frequency - 500.0) / 300.0, 2)) +
                             0.5 * std::exp(-std::pow((frequency - 1500.0) / 400.0, 2)) + 0.05;
            value += formant * std::sin(h * phase) / h;
        }
        out[i] = static_cast<int16_t>(std::clamp(level * envelope * value, -32768.0, 32767.0));
    }
    return out;
}

// Segmental SNR in dB over segments of `segment` samples, each clamped to [-10, 35] dB;
// segments where the reference is nearly silent are left out.
inline double segmentalSnr(const int16_t* reference, const int16_t* decoded, size_t samples,
                           size_t segment) {
    double total = 0.0;
    int counted = 0;
    for (size_t start = 0; start + segment <= samples; start += segment) {
        double signal = 0.0;
        double noise = 0.0;
        for (size_t i = start; i < start + segment; ++i) {
            double s = reference[i];
            double e = s - decoded[i];
            signal += s * s;
            noise += e * e;
        }
        if (signal / segment < 100.0 * 100.0) {
            continue;
        }
        double snr = noise == 0.0 ? 35.0 : 10.0 * std::log10(signal / noise);
        total += std::clamp(snr, -10.0, 35.0);
        ++counted;
    }
    return counted == 0 ? 0.0 : total / counted;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline uint32_t u32At(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

inline uint16_t u16At(const std::vector<uint8_t>& bytes, size_t offset) {
    uint16_t value;
    std::memcpy(&value, bytes.data() + offset, 2);
    return value;
}

// One voice record: type, payload length, tick, payload and three zero filler bytes.
inline void appendRecord(std::vector<uint8_t>& out, uint32_t type,
                         const std::vector<uint8_t>& payload, uint32_t tick) {
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    };
    put(type);
    put(static_cast<uint32_t>(payload.size()));
    put(tick);
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), 3, 0);
}

}  // namespace quenda::audio::test
