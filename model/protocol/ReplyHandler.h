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
// Passes a transport error on unchanged; a reply goes through `answer`, which gives the
// result's value and error.
template <class R, class Answer>
Completion<ZUIMSPacketPtr> replyTo(Completion<R> result, Answer answer) {
    return Completion<ZUIMSPacketPtr>(
        [result = std::move(result), answer = std::move(answer)](ZUIMSPacketPtr reply,
                                                                 ErrorPtr error) mutable {
            if (!result.pending()) {
                return;
            }
            if (error || !reply) {
                result.fail(error ? error : requestTimeoutError());
                return;
            }
            auto [value, valueError] = answer(*reply);
            result(std::move(value), std::move(valueError));
        },
        requestTimeoutError());
}

template <bool PassParseError, class R, class Make>
Completion<ZUIMSPacketPtr> replyHandler(Completion<R> result, Make make) {
    return replyTo(std::move(result), [make = std::move(make)](const ZUIMSPacket& reply) mutable {
        auto response = make(reply);
        ErrorPtr parseError;
        if constexpr (PassParseError) {
            parseError = bodyParseError(reply, response);
        }
        return std::make_pair(std::move(response), std::move(parseError));
    });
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

// Like replyHandler, for operations whose completion gets an error next to the reply: `make`
// answers the pair.
template <class R, class Make>
Completion<ZUIMSPacketPtr> replyWithError(Completion<R> result, Make make) {
    return detail::replyTo(std::move(result), std::move(make));
}

}  // namespace quenda
