#include "core/engine/ZuCoreConfig.h"

#include <stdlib.h>  // nrand48

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <charconv>
#include <ctime>
#include <exception>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "core/engine/DataCenter.h"
#include "runtime/log/LogHelper.h"

namespace quenda::engine {

namespace pt = boost::property_tree;

namespace {

void logCaught(const char* signature) {
    PrintLog("exception caught: %s\r\n", signature);
}

// A plain decimal integer: an optional minus sign and digits, nothing else, within range.
template <typename T>
std::optional<T> parsePlainInteger(const std::string& text) {
    T value{};
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// The leading decimal number of a text (C's atoi without its undefined overflow): optional
// whitespace and sign, then digits; no digits gives 0; out-of-range values are clamped.
int64_t parseLeadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value < (int64_t{1} << 40)) {
            value = value * 10 + (text[i] - '0');
        }
    }
    return negative ? -value : value;
}

char configAsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// Walks a JSON text with a parser that keeps its own stack instead of recursing, and stops
// at the first level deeper than the bound; it builds nothing.
class DepthCheck final : public nlohmann::json_sax<nlohmann::json> {
  public:
    explicit DepthCheck(size_t bound) : bound_(bound) {}
    bool tooDeep() const { return tooDeep_; }

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    bool enter() {
        if (++depth_ > bound_) {
            tooDeep_ = true;
            return false;
        }
        return true;
    }
    bool leave() {
        --depth_;
        return true;
    }

    size_t bound_;
    size_t depth_ = 0;
    bool tooDeep_ = false;
};

// Reads JSON texts into property trees.
class JsonDelegate {
  public:
    // Throws on text that is not JSON, and on JSON nested deeper than the bound (the tree's
    // own parser recurses once per level, so such a text would overflow the stack).
    static pt::ptree read(const std::string& text) {
        DepthCheck check(ZuCoreConfig::kMaxJsonDepth);
        nlohmann::json::sax_parse(text, &check);
        if (check.tooDeep()) {
            PrintLog("\nconfiguration refused: JSON nested deeper than %zu levels",
                     ZuCoreConfig::kMaxJsonDepth);
            throw std::length_error("JSON nested too deeply");
        }
        std::istringstream in(text);
        pt::ptree tree;
        pt::read_json(in, tree);
        return tree;
    }
};

// Array access on a tree: arrays are nodes whose children are the elements.
class PropWrapperBase {
  public:
    // The number of children at the path; throws when the path is missing.
    static int32_t arrayCount(const pt::ptree& tree, const std::string& path) {
        return static_cast<int32_t>(tree.get_child(path).size());
    }
    // The text of the index-th child, or an empty text when the path or the index is missing.
    static std::string arrayItem(const pt::ptree& tree, const std::string& path, int32_t index) {
        auto node = tree.get_child_optional(path);
        if (!node || index < 0 || static_cast<size_t>(index) >= node->size()) {
            return {};
        }
        auto it = node->begin();
        std::advance(it, index);
        return it->second.data();
    }
};

// The configuration tree behind one lock. Failures of the tree are caught here, logged after
// the lock is released, and answered with the default.
class PropWrapper : private PropWrapperBase {
  public:
    bool loadStream(const std::string& text) {
        bool ok = true;
        try {
            pt::ptree parsed = JsonDelegate::read(text);
            std::lock_guard lock(mutex_);
            tree_.swap(parsed);
        } catch (const std::exception&) {
            ok = false;
        }
        if (!ok) {
            logCaught(__PRETTY_FUNCTION__);
        }
        return ok;
    }

    std::string get(const std::string& path, const std::string& defaultValue) const {
        std::lock_guard lock(mutex_);
        auto node = tree_.get_child_optional(path);
        return node ? node->data() : defaultValue;
    }

    int32_t get(const std::string& path, int32_t defaultValue) const {
        std::optional<std::string> text;
        {
            std::lock_guard lock(mutex_);
            if (auto node = tree_.get_child_optional(path)) {
                text = node->data();
            }
        }
        if (!text) {
            return defaultValue;
        }
        return parsePlainInteger<int32_t>(*text).value_or(defaultValue);
    }

    bool put_child(const std::string& path, const std::string& json) {
        PrintLog("put_child: %s\r\n", json.c_str());
        bool ok = true;
        try {
            pt::ptree child = JsonDelegate::read(json);
            std::lock_guard lock(mutex_);
            tree_.put_child(path, child);
        } catch (const std::exception&) {
            ok = false;
        }
        if (!ok) {
            logCaught(__PRETTY_FUNCTION__);
        }
        return ok;
    }

    // Every element's text of the array at the path, read in one go so that a concurrent
    // load cannot mix two trees. A missing path logs and gives no elements.
    std::vector<std::string> items(const std::string& path) const {
        std::vector<std::string> result;
        bool missing = false;
        {
            std::lock_guard lock(mutex_);
            try {
                result.reserve(static_cast<size_t>(arrayCount(tree_, path)));
                for (const auto& child : tree_.get_child(path)) {
                    result.push_back(child.second.data());
                }
            } catch (const std::exception&) {
                missing = true;
            }
        }
        if (missing) {
            logCaught(__PRETTY_FUNCTION__);
        }
        return result;
    }

    std::string item(const std::string& path, int32_t index) const {
        std::lock_guard lock(mutex_);
        return arrayItem(tree_, path, index);
    }

    // One entry per (address, port) of the array at the path, in order. An element without
    // "ip" or "ports", or a port that is not a plain decimal number, fails the whole list.
    std::vector<HostNamePort> get_ips(const std::string& path) const {
        std::vector<HostNamePort> result;
        bool failed = false;
        {
            std::lock_guard lock(mutex_);
            try {
                for (const auto& element : tree_.get_child(path)) {
                    const std::string ip = element.second.get_child("ip").data();
                    for (const auto& port : element.second.get_child("ports")) {
                        auto value = parsePlainInteger<uint32_t>(port.second.data());
                        if (!value) {
                            throw pt::ptree_bad_data("port is not a number", port.second.data());
                        }
                        result.push_back(HostNamePort{*value, ip});
                    }
                }
            } catch (const std::exception&) {
                failed = true;
                result.clear();
            }
        }
        if (failed) {
            logCaught(__PRETTY_FUNCTION__);
        }
        return result;
    }

  private:
    mutable std::mutex mutex_;
    pt::ptree tree_;
};

ZuCoreConfig& ZuCoreConfig::instance() {
    // Never destroyed: the engine's threads may still ask while the process exits.
    static ZuCoreConfig* config = new ZuCoreConfig(DataCenter::instance());
    return *config;
}

ZuCoreConfig::ZuCoreConfig(DataCenter& dataCenter)
    : dataCenter_(dataCenter), props_(std::make_unique<PropWrapper>()) {}

ZuCoreConfig::~ZuCoreConfig() = default;

bool ZuCoreConfig::load(const std::string& json) {
    if (!props_->loadStream(json)) {
        return false;
    }
    CheckDisablePbList();
    return true;
}

void ZuCoreConfig::CheckDisablePbList() {
    disablePbCount_ = static_cast<int32_t>(props_->items("debug.disable_pb_list").size());
}

std::string ZuCoreConfig::getString(const std::string& path,
                                    const std::string& defaultValue) const {
    return props_->get(path, defaultValue);
}

int32_t ZuCoreConfig::getInteger(const std::string& path, int32_t defaultValue) const {
    return props_->get(path, defaultValue);
}

int32_t ZuCoreConfig::isEnablePB() const {
    return getInteger("debug.enablepb", 0);
}
int32_t ZuCoreConfig::isEnableFastLogin() const {
    return getInteger("debug.fastlogin", 1);
}
int32_t ZuCoreConfig::isEnableCacheIp() const {
    return getInteger("host.cacheip", 0);
}
int32_t ZuCoreConfig::isCheckXml2Pb() const {
    return getInteger("debug.checkxml2pb", 0);
}
int32_t ZuCoreConfig::isPrintSendXml() const {
    return getInteger("debug.printsendxml", 0);
}
int32_t ZuCoreConfig::isPrintSendPBString() const {
    return getInteger("debug.printsendpbstring", 0);
}
int32_t ZuCoreConfig::isPrintReceivedPBString() const {
    return getInteger("debug.printreceivedpbstring", 0);
}

int32_t ZuCoreConfig::isDisablePb(std::string& key) const {
    if (disablePbCount_ == 0) {
        return 0;
    }
    for (char& c : key) {
        c = configAsciiLower(c);
    }
    for (const std::string& entry : props_->items("debug.disable_pb_list")) {
        if (entry == key) {
            return 1;
        }
    }
    return 0;
}

std::string ZuCoreConfig::randomHostName(const char* path) const {
    std::vector<std::string> names = props_->items(path);
    if (names.empty()) {
        return {};
    }
    if (names.size() == 1) {
        return names.front();
    }
    // rand48 seeded with the time in whole seconds, as srand48 seeds it, on a private state.
    const auto seed = static_cast<uint32_t>(std::time(nullptr));
    unsigned short state[3] = {0x330E, static_cast<unsigned short>(seed & 0xFFFF),
                               static_cast<unsigned short>(seed >> 16)};
    const long drawn = nrand48(state);
    return names[static_cast<size_t>(drawn) % names.size()];
}

std::string ZuCoreConfig::hostName() const {
    const std::string backupIp = dataCenter_.loginReq().backup_ip;
    if (!backupIp.empty()) {
        PrintLog("\nuse given ip: %s", backupIp.c_str());
        return backupIp;
    }
    return randomHostName("host.host_name");
}

std::string ZuCoreConfig::hostName_p1() const {
    return randomHostName("host.host_name_p1");
}

uint32_t ZuCoreConfig::hostPort() {
    std::vector<std::string> ports = props_->items("host.host_port");
    if (ports.empty()) {
        return kDefaultPort;
    }
    const auto count = static_cast<int32_t>(ports.size());
    int32_t index = portIndex_.load();
    if (index < 0 || index >= count) {
        index = 0;  // the list got shorter since the last call
    }
    portIndex_ = (index + 1) % count;
    const int64_t port = parseLeadingNumber(ports[static_cast<size_t>(index)]);
    return port < 0 || port > std::numeric_limits<uint32_t>::max() ? 0
                                                                   : static_cast<uint32_t>(port);
}

int32_t ZuCoreConfig::reloginInterval(int32_t n) const {
    std::vector<std::string> intervals = props_->items("retry_login.interval");
    if (n < 0 || static_cast<size_t>(n) >= intervals.size()) {
        return kDefaultReloginInterval;
    }
    const int64_t value = parseLeadingNumber(intervals[static_cast<size_t>(n)]);
    if (value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        return kDefaultReloginInterval;
    }
    return static_cast<int32_t>(value);
}

std::vector<HostNamePort> ZuCoreConfig::getRelocateIpList() const {
    return props_->get_ips("host.addrs");
}

void ZuCoreConfig::saveRelocateCfg(const std::string& json) {
    const std::vector<HostNamePort> before = getRelocateIpList();
    if (!props_->put_child("host.addrs", json)) {
        return;
    }
    const std::vector<HostNamePort> after = getRelocateIpList();
    if (after.empty()) {
        return;
    }
    // A repeated push of the same list must not restart the rotation.
    if (after.size() != before.size() || after.front().ip != before.front().ip) {
        relocateIndex_ = 0;
    }
}

bool ZuCoreConfig::need_relocate_ip(const std::string& ip) const {
    const std::vector<HostNamePort> list = getRelocateIpList();
    return list.empty() || list.front().ip != ip;
}

HostNamePort ZuCoreConfig::BestHost() {
    // Both are always asked, so the port rotation advances with every attempt.
    HostNamePort best;
    best.ip = hostName();
    best.port = hostPort();
    const std::vector<HostNamePort> list = getRelocateIpList();
    const uint32_t index = relocateIndex_.load();
    if (!list.empty() && index < list.size()) {
        best = list[index];
        runout_ = false;
    } else {
        runout_ = true;
    }
    return best;
}

}  // namespace quenda::engine
