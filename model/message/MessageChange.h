#pragma once

#include <cstdint>
#include <string>

namespace quenda {

class ZuBMMessage;

// What changed of a message a chat shows, with the new values; only the flagged fields carry
// meaning. The chat context hands it to its delegate and the application's chat service to its
// windows, so a window never reads store columns.
struct MessageChange {
    enum Field : uint32_t {
        Status = 1u << 0,     // `status` (ZuBMMessageStatus)
        ServerIds = 1u << 1,  // `sBasemsgid`, `sMsgid`, `sMsgid2`: the server accepted it
        Recalled = 1u << 2,   // `recalled`
        Read = 1u << 3,       // `read`: the user read up to it (on another client)
        Content = 1u << 4,    // `body`: the message's body text was replaced
        Progress = 1u << 5,   // `progress`: an attachment's transfer, 0 to 1
    };

    uint32_t fields = 0;
    int32_t status = 0;
    uint64_t sBasemsgid = 0;
    uint64_t sMsgid = 0;
    uint64_t sMsgid2 = 0;
    bool recalled = false;
    bool read = false;
    std::string body;
    double progress = 0;

    bool has(Field field) const { return (fields & field) != 0; }

    // A send's new status, with the server ids once the server accepted the message.
    static MessageChange sendStatusOf(const ZuBMMessage& message);
};

}  // namespace quenda
