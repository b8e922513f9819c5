#include "model/store/SearchGrams.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace quenda {
namespace {

// Bytes of the UTF-8 character that starts with `lead`; a stray byte is a character of its own.
size_t characterBytes(unsigned char lead) {
    if (lead >= 0xf0 && lead < 0xf8)
        return 4;
    if (lead >= 0xe0 && lead < 0xf0)
        return 3;
    if (lead >= 0xc0 && lead < 0xe0)
        return 2;
    return 1;
}

// Where each character of the text starts, and the text's end.
std::vector<size_t> characterStarts(std::string_view text) {
    std::vector<size_t> starts;
    starts.reserve(text.size() + 1);
    for (size_t at = 0; at < text.size();) {
        starts.push_back(at);
        at += std::min(characterBytes(static_cast<unsigned char>(text[at])), text.size() - at);
    }
    starts.push_back(text.size());
    return starts;
}

// The bytes [from, to) in hex, ASCII capitals folded first.
void appendHex(std::string& out, std::string_view text, size_t from, size_t to) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (size_t i = from; i < to; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 0xf]);
    }
}

}  // namespace

namespace SearchGrams {

std::string gramsOf(std::string_view text) {
    const std::vector<size_t> starts = characterStarts(text);
    const size_t characters = starts.size() - 1;
    std::string out;
    out.reserve(text.size() * 7);
    for (size_t i = 0; i < characters; ++i) {
        if (i > 0)
            out.push_back(' ');
        appendHex(out, text, starts[i], starts[std::min(i + 3, characters)]);
    }
    return out;
}

std::optional<std::string> matchQuery(std::string_view run) {
    const std::vector<size_t> starts = characterStarts(run);
    const size_t characters = starts.size() - 1;
    if (characters == 0)
        return std::nullopt;
    std::string out;
    if (characters < 3) {
        appendHex(out, run, 0, run.size());
        out.push_back('*');
        return out;
    }
    // Grams that together cover the run, each character once where the run allows (the last one
    // may overlap the one before): fewer lists to read than all of them, and every text that
    // holds the run holds them all. The chat tables' LIKE then drops the texts that hold them
    // apart.
    for (size_t i = 0;; i += 3) {
        const size_t from = std::min(i, characters - 3);
        if (!out.empty())
            out.push_back(' ');
        appendHex(out, run, starts[from], starts[from + 3]);
        if (from + 3 >= characters)
            break;
    }
    return out;
}

std::vector<std::string> shortRunsOf(std::string_view text) {
    const std::vector<size_t> starts = characterStarts(text);
    const size_t characters = starts.size() - 1;
    std::vector<std::string> runs;
    runs.reserve(characters * 2);
    for (size_t i = 0; i < characters; ++i) {
        std::string one;
        appendHex(one, text, starts[i], starts[i + 1]);
        runs.push_back(std::move(one));
        if (i + 1 < characters && starts[i + 1] - starts[i] == 1 &&
            starts[i + 2] - starts[i + 1] == 1 &&
            static_cast<unsigned char>(text[starts[i]]) < 0x80 &&
            static_cast<unsigned char>(text[starts[i + 1]]) < 0x80) {
            std::string two;
            appendHex(two, text, starts[i], starts[i + 2]);
            runs.push_back(std::move(two));
        }
    }
    std::sort(runs.begin(), runs.end());
    runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
    return runs;
}

std::vector<std::string> shortRunsWithin(std::string_view run) {
    return shortRunsOf(run);
}

}  // namespace SearchGrams
}  // namespace quenda
