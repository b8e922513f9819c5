#pragma once

// How a module turns the client's (reply packet, error) into its own result: a transport error
// goes to the result unchanged, a reply is made into the operation's response object.

#include <memory>
#include <utility>

#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSPacket.h"
#include "platform/foundation/Completion.h"

namespace quenda {

template <class R, class Make>
Completion<ZUIMSPacketPtr> replyHandler(Completion<R> result, Make make) {
    auto shared = std::make_shared<Completion<R>>(std::move(result));
    return Completion<ZUIMSPacketPtr>(
        [shared, make = std::move(make)](ZUIMSPacketPtr reply, ErrorPtr error) mutable {
            if (!shared->pending()) {
                return;
            }
            if (error || !reply) {
                shared->fail(error ? error : requestTimeoutError());
                return;
            }
            (*shared)(make(*reply), ErrorPtr{});
        },
        requestTimeoutError());
}

}  // namespace quenda
