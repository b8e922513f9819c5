#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quenda {

// Questions about the running program and computer: the application's version in its text
// forms, the hardware (MAC) address, an IPv4 address of the host and the preferred language.
// Any thread may call these.
class Environment {
  public:
    Environment() = delete;

    // The short version ("1.0.1.3") cut to its first four parts when `componentCount` is 1 or
    // more and the version has more parts than that; with a separator other than ".", every
    // "." replaced by it. Nothing when there is no short version.
    static std::optional<std::string> versionNameWithSeparator(
        const std::optional<std::string>& separator, int64_t componentCount);
    // No separator, four parts ("2.1.0.15").
    static std::optional<std::string> versionNameForUpdateChecking();
    // Separator ",", four parts ("2,1,0,15"): the client version of the protocol.
    static std::optional<std::string> versionNameInServerFormat();
    // The short version as it stands.
    static std::optional<std::string> versionName();

    // The application's short version. The core library's own version until the application
    // sets its own; nothing makes every version form nothing.
    static void setShortVersionString(std::optional<std::string> version);
    static std::optional<std::string> shortVersionString();

    // The first IPv4 address in the host's address list, or nothing.
    static std::optional<std::string> getLocalIpAddress();
    // The host's addresses in interface order, those of loopback interfaces last.
    static std::vector<std::string> hostAddresses();
    // The first address with four dot-separated parts.
    static std::optional<std::string> firstIPv4Address(const std::vector<std::string>& addresses);

    // The hardware address "%02x:%02x:%02x:%02x:%02x:%02x" of the primary Ethernet interface
    // (else of the first other interface with one), or nothing. The first address found is kept
    // for the life of the process.
    static std::optional<std::string> getMacAddress();
    // The address of the first physical Ethernet interface (by name) under a folder laid out as
    // /sys/class/net, or nothing.
    static std::optional<std::string> primaryEthernetAddress(
        const std::filesystem::path& interfaceRoot);

    // The user's preferred language ("zh-CN"), from LANGUAGE, LC_ALL, LC_MESSAGES or LANG;
    // nothing when none names a language.
    static std::optional<std::string> getCurrentLanguage();

    // The folder of the files shipped with the application (its default home page, the media
    // folder): the one set last, else "resources" beside the running program (the build tree),
    // else the installed "../share/quenda" next to the program's folder.
    static std::string applicationResourceFolder();
    static std::string applicationResourceFolder(const std::filesystem::path& programFolder);
    // For a program that is not the application (a test); empty goes back to the default.
    static void setApplicationResourceFolder(std::string folder);
    // The file URL of a folder ("file:///a/b%20c/"), with its closing slash.
    static std::string fileUrlOfFolder(const std::string& folder);
};

}  // namespace quenda
