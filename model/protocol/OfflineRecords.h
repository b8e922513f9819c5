#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "model/protocol/ZUIMSMessageModule.h"
#include "model/protocol/ZUIMSPacket.h"
#include "model/protocol/ZUIMSQueryModule.h"

namespace quenda {

// One record of a page's packed packet list, read: its packet and, for a message packet
// ("msg"), the notice read from it.
struct OfflineRecord {
    ZUIMSPacketPtr packet;
    std::optional<ZUIMSMsgNotifyObject> notice;
};

// Hands the records of `page`'s packed packet list to `visit`, in order and on the calling
// thread, as ZuIMSGetOfflineMsgResult::extractOfflineMsgPacket splits them: a record that is no
// packet is left out, and the list ends at a short or inconsistent record. The records are read
// a few at a time by the calling thread and, ahead of it, by a job on the shared pool, so that
// the ones after a record are read while `visit` works on it. Returns once each was visited.
void visitOfflineRecords(const std::shared_ptr<const ZuIMSGetOfflineMsgResult>& page,
                         const std::function<void(OfflineRecord&)>& visit);

}  // namespace quenda
