#pragma once

#include <cstdint>
#include <string>

namespace quenda::engine {

// One server address. Lists of them are the relocation lists the server pushes.
struct HostNamePort {
    uint32_t port = 0;  // used as a 16-bit port
    std::string ip;

    friend bool operator==(const HostNamePort&, const HostNamePort&) = default;
};

}  // namespace quenda::engine
