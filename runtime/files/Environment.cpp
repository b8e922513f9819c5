/*
 * Answers questions about the program and its host by asking the operating system and reducing the
 * result to text. The version forms are all built from one stored string through one formatting
 * method, and that string sits behind its own lock. Addresses come from the system's interface
 * list or from a sysfs folder, with the first hardware address found kept in a static. The
 * resource folder is an override behind a second lock, with a fallback worked out from the
 * location of the running program. Failures come back as empty optionals, empty lists or fallback
 * paths.
 */
#include "runtime/files/Environment.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "runtime/log/LogHelper.h"

#ifndef QUENDA_CORE_VERSION
// Used only when the build defines no value; it becomes the stored version until the application
// sets one.
#define QUENDA_CORE_VERSION "0.0.0"
#endif

namespace quenda {

namespace {

// A static inside a function is built on first use, so code running during static initialisation
// elsewhere can already take this lock.
std::mutex& versionMutex() {
    static std::mutex mutex;
    return mutex;
}

// Hands out a reference to shared state, so hold versionMutex() for as long as the reference is
// used.
std::optional<std::string>& storedShortVersion() {
    static std::optional<std::string> version = std::string(QUENDA_CORE_VERSION);
    return version;
}

// Keeps empty parts: "1..2" gives three parts, and an empty text gives one empty part, so the
// result is never empty. At the last part `end` is npos, and substr cuts the oversized length down
// to what is left.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

using MacBytes = std::array<uint8_t, 6>;

// The buffer holds six pairs of digits, five colons and the closing zero: 12 + 5 + 1 = 18.
std::string formatMac(const MacBytes& bytes) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2],
                  bytes[3], bytes[4], bytes[5]);
    return text;
}

bool isZero(const MacBytes& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// The final %c is there to catch extra text. "00:1a:2b:3c:4d:5e" converts exactly six items and is
// accepted; with ":6f" added, the seventh conversion succeeds and the text is refused. An empty
// line also fails the count.
std::optional<MacBytes> parseMac(const std::string& text) {
    MacBytes bytes{};
    unsigned values[6];
    char tail = 0;
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &values[0], &values[1], &values[2],
                    &values[3], &values[4], &values[5], &tail) != 6) {
        return std::nullopt;
    }
    for (size_t i = 0; i < 6; ++i) {
        bytes[i] = static_cast<uint8_t>(values[i]);
    }
    return bytes;
}

// A missing or unreadable file gives an empty line, which the callers reject on their own: atoi
// turns it into 0 and parseMac answers nothing.
std::string readFirstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The second road: any interface with a link-level address, loopback aside.
std::optional<std::string> linkLevelAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        LogHelper::logWithLevelAndTag(3, "GetHWAddresses", "getifaddrs failed");
        return std::nullopt;
    }
    std::optional<std::string> found;
    // The search ends through the loop condition rather than a return, so the list is still freed
    // below.
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET ||
            (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        // MacBytes holds six bytes, so link addresses of another length are passed over before the
        // copy.
        if (link->sll_halen != 6) {
            continue;
        }
        MacBytes bytes{};
        std::copy_n(link->sll_addr, 6, bytes.begin());
        if (!isZero(bytes)) {
            found = formatMac(bytes);
        }
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace

std::optional<std::string> Environment::versionNameWithSeparator(
    const std::optional<std::string>& separator, int64_t componentCount) {
    auto version = shortVersionString();
    if (!version) {
        return std::nullopt;
    }
    if (componentCount >= 1) {
        const auto parts = split(*version, '.');
        if (static_cast<int64_t>(parts.size()) > componentCount) {
            // The protocol's version has at most four parts.
            std::string rebuilt;
            for (size_t i = 0; i < std::min<size_t>(4, parts.size()); ++i) {
                if (i > 0) {
                    rebuilt.push_back('.');
                }
                rebuilt += parts[i];
            }
            version = rebuilt;
        }
    }
    if (separator && *separator != ".") {
        std::string replaced;
        // Built character by character because the separator may be empty or longer than the dot
        // it replaces.
        for (char ch : *version) {
            if (ch == '.') {
                replaced += *separator;
            } else {
                replaced.push_back(ch);
            }
        }
        version = replaced;
    }
    return version;
}

std::optional<std::string> Environment::versionNameForUpdateChecking() {
    return versionNameWithSeparator(std::nullopt, 4);
}

std::optional<std::string> Environment::versionNameInServerFormat() {
    return versionNameWithSeparator(std::string(","), 4);
}

// A count of 0 skips the cut, so a version of five or more parts comes back whole.
std::optional<std::string> Environment::versionName() {
    return versionNameWithSeparator(std::nullopt, 0);
}

void Environment::setShortVersionString(std::optional<std::string> version) {
    std::lock_guard lock(versionMutex());
    storedShortVersion() = std::move(version);
}

// Returns a copy made under the lock, so a later setShortVersionString cannot change the text a
// caller holds.
std::optional<std::string> Environment::shortVersionString() {
    std::lock_guard lock(versionMutex());
    return storedShortVersion();
}

std::optional<std::string> Environment::getLocalIpAddress() {
    return firstIPv4Address(hostAddresses());
}

// Gathers loopback addresses in a separate list and appends them at the end, which keeps interface
// order within both groups. Answers an empty list when the interfaces cannot be read.
std::vector<std::string> Environment::hostAddresses() {
    std::vector<std::string> addresses;
    std::vector<std::string> loopback;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return addresses;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs leaves the address null for an interface that has none, so this test must
        // come before the family is read.
        if (entry->ifa_addr == nullptr) {
            continue;
        }
        // Sized for the longest IPv6 text, which leaves room for IPv4 as well.
        char text[INET6_ADDRSTRLEN] = {};
        const int family = entry->ifa_addr->sa_family;
        if (family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
        } else if (family == AF_INET6) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            ::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        ((entry->ifa_flags & IFF_LOOPBACK) != 0 ? loopback : addresses).emplace_back(text);
    }
    ::freeifaddrs(list);
    addresses.insert(addresses.end(), loopback.begin(), loopback.end());
    return addresses;
}

std::optional<std::string> Environment::firstIPv4Address(
    const std::vector<std::string>& addresses) {
    for (const auto& address : addresses) {
        // IPv6 text such as "fe80::1" has no dots, gives a single part and is passed over.
        if (split(address, '.').size() == 4) {
            return address;
        }
    }
    return std::nullopt;
}

// Tries the sysfs folder first and the system's interface list second. Only a success is kept:
// after a failure the next call searches again, so an interface that appears later can still be
// found. The lock is held during the whole search, so other callers wait for its result.
std::optional<std::string> Environment::getMacAddress() {
    // The first address found is kept; the lock also keeps two first calls from racing.
    static std::mutex mutex;
    static std::optional<std::string> kept;
    std::lock_guard lock(mutex);
    if (kept) {
        return kept;
    }
    auto found = primaryEthernetAddress("/sys/class/net");
    if (!found) {
        LogHelper::logWithLevelAndTag(1, "GetHWAddresses", "获取mac失败，尝试用ifconf获取");
        found = linkLevelAddress();
    }
    if (found && !found->empty()) {
        kept = found;
    }
    return found;
}

// Takes the first interface, by sorted name, that has a device behind it, reports the Ethernet
// type and has a readable address that is not all zero. An interface failing one of these tests is
// skipped without ending the search.
std::optional<std::string> Environment::primaryEthernetAddress(
    const std::filesystem::path& interfaceRoot) {
    constexpr int kArphrdEther = 1;
    std::error_code error;
    std::vector<std::filesystem::path> interfaces;
    // The error_code forms are used so that a missing folder ends the loop with `error` set
    // instead of throwing.
    for (std::filesystem::directory_iterator it(interfaceRoot, error), end; !error && it != end;
         it.increment(error)) {
        interfaces.push_back(it->path());
    }
    if (error) {
        LogHelper::logWithLevelAndTag(3, "FindEthernetInterfaces", "cannot list %s: %s",
                                      interfaceRoot.c_str(), error.message().c_str());
        return std::nullopt;
    }
    // Directory order is unspecified; sorting makes the choice repeatable. The order is that of
    // text, so "eth10" comes before "eth2".
    std::sort(interfaces.begin(), interfaces.end());
    for (const auto& interface : interfaces) {
        // A physical interface has a device behind it; virtual ones (bridges, tunnels) do not.
        if (!std::filesystem::exists(interface / "device", error)) {
            continue;
        }
        if (std::atoi(readFirstLine(interface / "type").c_str()) != kArphrdEther) {
            continue;
        }
        const auto bytes = parseMac(readFirstLine(interface / "address"));
        if (bytes && !isZero(*bytes)) {
            return formatMac(*bytes);
        }
    }
    LogHelper::logWithLevelAndTag(3, "GetMACAddress", "GetMACAddress returned 0x%08x", 5u);
    return std::nullopt;
}

namespace {

std::mutex& resourceMutex() {
    static std::mutex mutex;
    return mutex;
}

// An empty folder means that none was set. Hold resourceMutex() while using the reference.
std::string& resourceFolderSet() {
    static std::string folder;
    return folder;
}

}  // namespace

// The presence of a "resources" directory decides. For the program folder "/opt/app/bin" without
// one, the answer is "/opt/app/share/quenda", which is not checked for existence.
std::string Environment::applicationResourceFolder(const std::filesystem::path& programFolder) {
    std::error_code ec;
    if (std::filesystem::is_directory(programFolder / "resources", ec))
        return (programFolder / "resources").string();
    return (programFolder.parent_path() / "share" / "quenda").string();
}

std::string Environment::applicationResourceFolder() {
    {
        // The inner block releases the lock before the file system is asked.
        std::lock_guard lock(resourceMutex());
        if (!resourceFolderSet().empty())
            return resourceFolderSet();
    }
    std::error_code ec;
    // On Linux this link names the running executable, whatever the working directory is. If it
    // cannot be read, the lookup starts from "." instead.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    return applicationResourceFolder(ec ? std::filesystem::path(".") : program.parent_path());
}

void Environment::setApplicationResourceFolder(std::string folder) {
    std::lock_guard lock(resourceMutex());
    resourceFolderSet() = std::move(folder);
}

std::string Environment::fileUrlOfFolder(const std::string& folder) {
    std::error_code ec;
    std::string path = std::filesystem::absolute(folder, ec).lexically_normal().string();
    if (ec)
        path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    static const char* const kHex = "0123456789ABCDEF";
    std::string url = "file://";
    // The bytes must be unsigned: a negative char would be outside what isalnum accepts and would
    // index kHex below its start.
    for (const unsigned char c : path) {
        const bool plain = std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' ||
                           c == '~';
        if (plain) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 0x0F];
        }
    }
    return url;
}

// Takes the first variable that is set and leaves some text after trimming. "zh_CN.UTF-8" becomes
// "zh-CN", "de_DE@euro" becomes "de-DE", and a LANGUAGE list such as "en_GB:en" counts by its
// first entry.
std::optional<std::string> Environment::getCurrentLanguage() {
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') {
            continue;
        }
        std::string language(value);
        language = language.substr(0, language.find(':'));
        language = language.substr(0, language.find('.'));
        language = language.substr(0, language.find('@'));
        if (language.empty()) {
            continue;
        }
        // "C" and "POSIX" name no language, and they end the search: the variables after this one
        // are not consulted.
        if (language == "C" || language == "POSIX") {
            return std::nullopt;
        }
        std::replace(language.begin(), language.end(), '_', '-');
        return language;
    }
    return std::nullopt;
}

}  // namespace quenda
