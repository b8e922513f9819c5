/*
 * Takes the bytes collected by the memory parser and turns them into a shared JSON object.
 * Malformed JSON throws an exception that wraps the parser's error id and text.
 */
#include "model/runtime/HttpResponseJSONParser.h"

#include <nlohmann/json.hpp>

#include "model/runtime/ExceptionHelper.h"

namespace quenda {

std::any HttpResponseJSONParser::parseHttpResponse(const URLResponsePtr& response,
                                                   const ErrorPtr& error) {
    std::any bytes = HttpResponseMemoryParser::parseHttpResponse(response, error);
    const BytesPtr* data = std::any_cast<BytesPtr>(&bytes);
    if (data == nullptr || !*data) {
        return {};
    }
    nlohmann::json value;
    try {
        value = nlohmann::json::parse((*data)->begin(), (*data)->end());
    } catch (const nlohmann::json::exception& e) {
        throw ExceptionHelper::exceptionWithError(makeError(kErrorDomain, e.id, e.what()),
                                                  std::string(kExceptionName));
    }
    // Valid JSON with another top level, such as an array or a number, gives an empty result
    // rather than an exception.
    if (!value.is_object()) {
        return {};
    }
    return std::make_shared<nlohmann::json>(std::move(value));
}

}  // namespace quenda
