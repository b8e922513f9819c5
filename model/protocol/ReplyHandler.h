#pragma once

// How a module turns the client's (reply packet, error) into its own result: a transport error
// goes to the result unchanged, a reply is made into the operation's response object.

#include <memory>
#include <utility>

#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSPacket.h"
#include "platform/foundation/Completion.h"

namespace quenda {

// The error of a reply body that is there but does not parse: the response's own error then,
// nothing for a missing body or a body that parsed.
template <class Response>
ErrorPtr bodyParseError(const ZUIMSPacket& reply, const Response& response) {
    const auto text = reply.getTextContent();
    return response && response->error && text && !text->empty() ? response->error : nullptr;
}

namespace detail {
template <bool PassParseError, class R, class Make>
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
            auto response = make(*reply);
            ErrorPtr parseError;
            if constexpr (PassParseError) {
                parseError = bodyParseError(*reply, response);
            }
            (*shared)(std::move(response), std::move(parseError));
        },
        requestTimeoutError());
}
}  // namespace detail

template <class R, class Make>
Completion<ZUIMSPacketPtr> replyHandler(Completion<R> result, Make make) {
    return detail::replyHandler<false>(std::move(result), std::move(make));
}

// As replyHandler, for the operations whose result also carries the XML parser's error as
// its second argument.
template <class R, class Make>
Completion<ZUIMSPacketPtr> replyHandlerWithParseError(Completion<R> result, Make make) {
    return detail::replyHandler<true>(std::move(result), std::move(make));
}

}  // namespace quenda
