#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "model/protocol/ZUIMSPacket.h"

namespace quenda {

class ZUIMSClient;

// The base of the protocol modules. A module keeps its client weakly. Notices reach a module
// only through its table of allowed methods: a method the table does not name is dropped by
// the client, never turned into a call by name.
class ZUIMSMoudle {
  public:
    explicit ZUIMSMoudle(std::weak_ptr<ZUIMSClient> client) : client_(std::move(client)) {}
    virtual ~ZUIMSMoudle() = default;
    ZUIMSMoudle(const ZUIMSMoudle&) = delete;
    ZUIMSMoudle& operator=(const ZUIMSMoudle&) = delete;

    // Handles a notice whose "method" header is `method`; false when the module has no
    // handler of that name.
    bool handleNotice(const std::string& method, const ZUIMSPacketPtr& packet);

    int64_t currentUserID() const;
    virtual void logPacket(const ZUIMSPacket&) {}
    std::shared_ptr<ZUIMSClient> client() const { return client_.lock(); }

  protected:
    using NoticeHandler = void (*)(ZUIMSMoudle& self, const ZUIMSPacketPtr& packet);
    using NoticeTable = std::map<std::string, NoticeHandler, std::less<>>;
    // The methods this module answers as notices. Empty by default.
    virtual const NoticeTable& notices() const;

    // A new request packet is ready: hands it to the client with the completion, or, when the
    // client is gone, drops the completion (which then reports itself lost).
    std::weak_ptr<ZUIMSClient> client_;
};

// Makes a table entry calling the member function `Handler` of the module class M.
template <class M, void (M::*Handler)(const ZUIMSPacketPtr&)>
void noticeEntry(ZUIMSMoudle& self, const ZUIMSPacketPtr& packet) {
    (static_cast<M&>(self).*Handler)(packet);
}

}  // namespace quenda
