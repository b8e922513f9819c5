#pragma once

#include <cstdint>

#include "model/message/MsgRequestFields.h"
#include "model/protocol/ZUIMSMessageModule.h"

namespace quenda {

// The fields of a message notice as a message reads them (`updateWithMsgNotify`): the notice's
// time comes in microseconds and is kept in milliseconds.
inline MsgNotifyFields msgNotifyFieldsOf(const ZUIMSMsgNotifyObject& notice) {
    MsgNotifyFields fields;
    fields.type = notice.chatType;
    fields.from = notice.fromUID.value();
    fields.to = notice.toUID.value();
    fields.time = static_cast<uint64_t>(notice.time / 1000);
    fields.subid = notice.subID;
    fields.nextsubid = notice.nextSubID;
    fields.basemsgid = static_cast<uint64_t>(notice.baseMsgID);
    fields.msgid = static_cast<uint64_t>(notice.msgID);
    fields.s_basemsgid = notice.sBasemsgid.value();
    fields.s_msgid = static_cast<uint64_t>(notice.sMsgid);
    fields.s_msgid2 = notice.sMsgid2.value();
    fields.mid = notice.mid;
    fields.unreceived = notice.unReceived;
    fields.isCancel = notice.isCancel != 0;
    fields.body = notice.body.value_or("");
    return fields;
}

}  // namespace quenda
