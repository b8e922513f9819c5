#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/HostNamePort.h"

namespace quenda::engine {

class DataCenter;
class PropWrapper;

// The engine's JSON configuration in parsed form: debug switches, server host names and ports,
// login retries, keep-alive defaults, the client identity, and the relocation address list the
// server may push at run time. It also chooses the server address of each connection attempt.
//
// Keys are "."-separated paths ("debug.enablepb"). A switch is a plain decimal integer, 0 off;
// anything else in its place (JSON true, a word) counts as absent. List keys are JSON arrays.
// Every tree access takes one lock; the rotation state (port index, relocation index, run-out
// flag) is atomic. The configuration never throws: failures log and answer the default.
class ZuCoreConfig {
  public:
    static constexpr uint32_t kDefaultPort = 1863;
    static constexpr int32_t kDefaultReloginInterval = 16;
    // Configuration texts (and pushed relocation lists) nested deeper than this are refused.
    static constexpr size_t kMaxJsonDepth = 64;

    // The process-wide configuration, created on first use and kept until the process ends.
    static ZuCoreConfig& instance();

    // A separate configuration (tests) that takes backup addresses from `dataCenter`.
    explicit ZuCoreConfig(DataCenter& dataCenter);
    ~ZuCoreConfig();
    ZuCoreConfig(const ZuCoreConfig&) = delete;
    ZuCoreConfig& operator=(const ZuCoreConfig&) = delete;

    // Replaces the whole tree (a relocation list saved before included) with the parsed text.
    // Text that is not JSON returns false and keeps the previous tree.
    bool load(const std::string& json);

    // The value at the path, or the default when missing or not convertible.
    std::string getString(const std::string& path, const std::string& defaultValue) const;
    int32_t getInteger(const std::string& path, int32_t defaultValue) const;

    int32_t isEnablePB() const;               // "debug.enablepb", default 0
    int32_t isEnableFastLogin() const;        // "debug.fastlogin", default 1
    int32_t isEnableCacheIp() const;          // "host.cacheip", default 0
    int32_t isCheckXml2Pb() const;            // "debug.checkxml2pb", default 0
    int32_t isPrintSendXml() const;           // "debug.printsendxml", default 0
    int32_t isPrintSendPBString() const;      // "debug.printsendpbstring", default 0
    int32_t isPrintReceivedPBString() const;  // "debug.printreceivedpbstring", default 0

    // 1 when the key, lower-cased in place, is on "debug.disable_pb_list"; else 0. With an
    // empty list the key is left as it is.
    int32_t isDisablePb(std::string& key) const;

    // A host name of "host.host_name" (the login request's backup_ip instead when set) or of
    // "host.host_name_p1", picked at random per second; empty when none is configured.
    std::string hostName() const;
    std::string hostName_p1() const;
    // The next port of "host.host_port" in turn, or 1863 without the list.
    uint32_t hostPort();

    // The n-th login retry interval of "retry_login.interval", or 16 beyond the list.
    int32_t reloginInterval(int32_t n) const;

    std::vector<HostNamePort> getRelocateIpList() const;
    // Stores the JSON array of address objects as "host.addrs". The rotation restarts only
    // when the new list differs in size or in its first ip.
    void saveRelocateCfg(const std::string& json);
    // True when the relocation list is empty or its first ip is not `ip`.
    bool need_relocate_ip(const std::string& ip) const;

    // The address for the next connection attempt; sets the run-out flag when the relocation
    // list is empty or used up.
    HostNamePort BestHost();
    bool host_runout() const { return runout_.load(); }
    // Moves on to the next relocation entry after a failed attempt.
    void skip_currentip() { relocateIndex_.fetch_add(1); }

  private:
    void CheckDisablePbList();
    std::string randomHostName(const char* path) const;

    DataCenter& dataCenter_;
    std::unique_ptr<PropWrapper> props_;
    std::atomic<int32_t> disablePbCount_{0};
    std::atomic<uint32_t> relocateIndex_{0};
    std::atomic<bool> runout_{false};
    std::atomic<int32_t> portIndex_{0};
};

}  // namespace quenda::engine
