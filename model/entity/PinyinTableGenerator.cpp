// Build-time tool: turns the Mandarin readings of the Unicode Han database (Debian's
// unicode-data, Unihan_Readings.txt, bzip2-compressed) into the compiled reading tables of the
// pinyin matcher. Usage: PinyinTableGenerator <Unihan_Readings.txt[.bz2]> <output.cpp>
//
// Readings of one character, toneless and without repeats, at most six, in this order: the
// customary reading (kMandarin), then the readings by frequency (kHanyuPinlu), then those of
// the two modern dictionaries (kXHC1983, kTGHZ2013), then the large dictionary (kHanyuPinyin).
// Only characters of the Basic Multilingual Plane are kept (the matcher works on UTF-16 units).
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kFirstA = 0x4E00;
constexpr uint32_t kLastA = 0x9FA5;
constexpr size_t kMaxReadings = 6;
constexpr size_t kMaxSyllableLength = 6;

bool readAll(const char* path, std::string& text) {
    archive* a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_raw(a);
    bool ok = false;
    if (archive_read_open_filename(a, path, 1 << 16) == ARCHIVE_OK) {
        archive_entry* entry = nullptr;
        if (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
            char buffer[1 << 16];
            la_ssize_t n;
            while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) {
                text.append(buffer, static_cast<size_t>(n));
            }
            ok = n == 0;
        }
    }
    if (!ok) {
        std::fprintf(stderr, "cannot read %s: %s\n", path, archive_error_string(a));
    }
    archive_read_free(a);
    return ok;
}

// Decodes one UTF-8 sequence at `i`; advances `i`.
uint32_t nextCodePoint(const std::string& s, size_t& i) {
    const auto c = static_cast<unsigned char>(s[i++]);
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    uint32_t cp = more == 3 ? c & 0x07 : more == 2 ? c & 0x0F : more == 1 ? c & 0x1F : c;
    while (more-- > 0 && i < s.size()) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    return cp;
}

// The toneless letter of a pinyin code point ('v' for u with diaeresis), 0 when it has none.
char baseLetter(uint32_t cp) {
    if (cp >= 'a' && cp <= 'z')
        return static_cast<char>(cp);
    if (cp >= 'A' && cp <= 'Z')
        return static_cast<char>(cp - 'A' + 'a');
    switch (cp) {
        case 0xE0:
        case 0xE1:
        case 0x101:
        case 0x1CE:
            return 'a';
        case 0xE8:
        case 0xE9:
        case 0xEA:
        case 0x113:
        case 0x11B:
        case 0x1EBF:
        case 0x1EC1:
            return 'e';
        case 0xEC:
        case 0xED:
        case 0x12B:
        case 0x1D0:
            return 'i';
        case 0xF2:
        case 0xF3:
        case 0x14D:
        case 0x1D2:
            return 'o';
        case 0xF9:
        case 0xFA:
        case 0x16B:
        case 0x1D4:
            return 'u';
        case 0xFC:
        case 0x1D6:
        case 0x1D8:
        case 0x1DA:
        case 0x1DC:
            return 'v';
        case 0x144:
        case 0x148:
        case 0x1F9:
            return 'n';
        case 0x1E3F:
            return 'm';
        default:
            return 0;
    }
}

// A reading as a syllable: capital first letter, lower-case rest; empty when it is not one.
std::string toneless(const std::string& reading) {
    std::string out;
    for (size_t i = 0; i < reading.size();) {
        const uint32_t cp = nextCodePoint(reading, i);
        if (cp == 0x304 || cp == 0x301 || cp == 0x30C || cp == 0x300)
            continue;  // combining tones
        const char letter = baseLetter(cp);
        if (letter == 0)
            return {};
        out.push_back(letter);
    }
    if (out.empty() || out.size() > kMaxSyllableLength)
        return {};
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// The readings of one field value, in order ("10602.010:hè,hé" or "lè(283) yuè(54)").
std::vector<std::string> readingsOf(const std::string& field, const std::string& value) {
    std::vector<std::string> out;
    std::istringstream words(value);
    std::string word;
    while (words >> word) {
        if (field == "kHanyuPinlu") {
            word = word.substr(0, word.find('('));
        } else if (const size_t colon = word.find(':'); colon != std::string::npos) {
            word = word.substr(colon + 1);
        }
        std::istringstream parts(word);
        std::string part;
        while (std::getline(parts, part, ',')) {
            if (!part.empty())
                out.push_back(part);
        }
    }
    return out;
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(v & 0xFF);
    out.push_back((v >> 8) & 0xFF);
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <Unihan_Readings> <output.cpp>\n", argv[0]);
        return 2;
    }
    std::string text;
    if (!readAll(argv[1], text))
        return 1;

    static const char* const kOrder[] = {"kMandarin", "kHanyuPinlu", "kXHC1983", "kTGHZ2013",
                                         "kHanyuPinyin"};
    // code point -> field rank -> readings
    std::map<uint32_t, std::map<int, std::vector<std::string>>> raw;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("U+", 0) != 0)
            continue;
        const size_t tab1 = line.find('\t');
        const size_t tab2 = line.find('\t', tab1 + 1);
        if (tab1 == std::string::npos || tab2 == std::string::npos)
            continue;
        const std::string field = line.substr(tab1 + 1, tab2 - tab1 - 1);
        const auto rank =
            std::find(std::begin(kOrder), std::end(kOrder), field) - std::begin(kOrder);
        if (rank == static_cast<std::ptrdiff_t>(std::size(kOrder)))
            continue;
        const uint32_t cp =
            static_cast<uint32_t>(std::stoul(line.substr(2, tab1 - 2), nullptr, 16));
        if (cp > 0xFFFF)
            continue;
        raw[cp][static_cast<int>(rank)] = readingsOf(field, line.substr(tab2 + 1));
    }

    std::map<uint32_t, std::vector<std::string>> readings;
    std::set<std::string> syllableSet;
    for (const auto& [cp, byRank] : raw) {
        std::vector<std::string> list;
        for (const auto& [rank, values] : byRank) {
            for (const std::string& value : values) {
                const std::string syllable = toneless(value);
                if (!syllable.empty() && list.size() < kMaxReadings &&
                    std::find(list.begin(), list.end(), syllable) == list.end()) {
                    list.push_back(syllable);
                }
            }
        }
        if (list.empty())
            continue;
        for (const std::string& s : list)
            syllableSet.insert(s);
        readings[cp] = std::move(list);
    }

    // Syllables from the longest to the shortest, alphabetical within one length.
    std::vector<std::string> syllables(syllableSet.begin(), syllableSet.end());
    std::stable_sort(
        syllables.begin(), syllables.end(),
        [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    if (syllables.size() >= 511) {
        std::fprintf(stderr, "too many syllables: %zu\n", syllables.size());
        return 1;
    }
    std::map<std::string, uint32_t> idOf;
    for (uint32_t i = 0; i < syllables.size(); ++i)
        idOf[syllables[i]] = i;

    // Part A: one 10-bit field per character of U+4E00..U+9FA5, three to a 32-bit word.
    const uint32_t countA = kLastA - kFirstA + 1;
    std::vector<uint32_t> words((countA + 2) / 3, 0);
    for (uint32_t c = 0; c < (countA + 2) / 3 * 3; ++c) {
        words[c / 3] |= 511u << (10 * (c % 3));
    }
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> further;  // part B contents
    for (const auto& [cp, list] : readings) {
        std::vector<uint32_t> ids;
        for (const std::string& s : list)
            ids.push_back(idOf[s]);
        if (cp >= kFirstA && cp <= kLastA) {
            const uint32_t c = cp - kFirstA;
            uint32_t field = ids[0] | (ids.size() > 1 ? 1u << 9 : 0u);
            words[c / 3] &= ~(1023u << (10 * (c % 3)));
            words[c / 3] |= field << (10 * (c % 3));
            if (ids.size() > 1)
                further.emplace_back(cp, std::vector<uint32_t>(ids.begin() + 1, ids.end()));
        } else {
            if (ids.size() > 5)
                ids.resize(5);
            further.emplace_back(cp, ids);
        }
    }

    std::vector<uint8_t> partB;
    std::vector<uint8_t> partC;
    uint32_t countC = 0;
    for (const auto& [cp, ids] : further) {
        uint32_t flags = 0;
        if (ids.size() <= 3) {
            flags = ids[0];
            flags |= ids.size() > 1 ? ids[1] << 10 : 1u << 19;
            flags |= ids.size() > 2 ? ids[2] << 20 : 1u << 29;
        } else {
            if (countC > 255) {
                std::fprintf(stderr, "too many reading lists\n");
                return 1;
            }
            flags = (1u << 31) | countC++;
            put16(partC, static_cast<uint32_t>(ids.size()));
            for (size_t i = 0; i < 5; ++i)
                put16(partC, i < ids.size() ? ids[i] : 0);
        }
        put16(partB, cp);
        put32(partB, flags);
    }

    std::vector<uint8_t> data;
    for (uint32_t w : words)
        put32(data, w);
    data.insert(data.end(), partB.begin(), partB.end());
    data.insert(data.end(), partC.begin(), partC.end());

    std::ofstream out(argv[2], std::ios::binary);
    out << "// Generated at build time from the Unicode Han database; do not edit.\n"
        << "#include \"model/entity/PinyinTables.h\"\n\n"
        << "namespace quenda::pinyin {\n\n"
        << "const uint32_t kSyllableCount = " << syllables.size() << ";\n"
        << "const uint32_t kPartAWords = " << words.size() << ";\n"
        << "const uint32_t kPartBRecords = " << further.size() << ";\n"
        << "const uint32_t kPartCRecords = " << countC << ";\n\n"
        << "const char* const py_chars[] = {";
    for (size_t i = 0; i < syllables.size(); ++i) {
        out << (i % 10 == 0 ? "\n    " : " ") << '"' << syllables[i] << "\",";
    }
    out << "\n};\n\nconst uint8_t pycvt_data[] = {";
    for (size_t i = 0; i < data.size(); ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x,", data[i]);
        out << (i % 16 == 0 ? "\n    " : " ") << hex;
    }
    out << "\n};\n\nconst uint32_t kPycvtDataSize = sizeof(pycvt_data);\n\n}  // namespace "
           "quenda::pinyin\n";
    return out ? 0 : 1;
}
