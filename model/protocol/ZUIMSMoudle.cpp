/*
 * Looks up notices by method name in the table a module supplies through `notices()`, and reads
 * the current user through the weakly held client.
 */
#include "model/protocol/ZUIMSMoudle.h"

#include "model/protocol/ZUIMSClient.h"

namespace quenda {

bool ZUIMSMoudle::handleNotice(const std::string& method, const ZUIMSPacketPtr& packet) {
    const auto& table = notices();
    const auto entry = table.find(method);
    if (entry == table.end()) {
        return false;
    }
    entry->second(*this, packet);
    return true;
}

int64_t ZUIMSMoudle::currentUserID() const {
    auto client = client_.lock();
    // 0 stands for no user once the client is gone.
    return client ? client->getCurrentUserID() : 0;
}

const ZUIMSMoudle::NoticeTable& ZUIMSMoudle::notices() const {
    static const NoticeTable none;
    return none;
}

}  // namespace quenda
