#pragma once

// The corporate family: the staff search ("corp search_staffs") answered with the scripted ack
// code and body.
#include <string>
#include <vector>

namespace quenda::peer {

// Kept per peer through WirePeer::withFamily<CorpState>.
struct CorpState {
    int code = 200;
    std::string body = "[]";
    // Every search request as received (header and body).
    std::vector<std::string> requests;
};

}  // namespace quenda::peer
