/*
 * Takes the bytes the memory parser collected, checks their nesting depth, then parses them and
 * keeps only an object. Neither this code nor the base looks at the error or the status code, so
 * whatever body arrived is parsed.
 */
#include "runtime/http/HttpResponseJSONParser.h"

#include <nlohmann/json.hpp>

#include "runtime/base/ExceptionHelper.h"
#include "runtime/base/JsonReader.h"

namespace quenda {
namespace {

// Beside nlohmann's parse error ids (101 and up).
constexpr int kTooDeepCode = 100;

}  // namespace

std::any HttpResponseJSONParser::parseHttpResponse(const URLResponsePtr& response,
                                                   const ErrorPtr& error) {
    std::any bytes = HttpResponseMemoryParser::parseHttpResponse(response, error);
    // The pointer form of any_cast gives null for an empty any, where the value form would throw.
    const BytesPtr* data = std::any_cast<BytesPtr>(&bytes);
    if (data == nullptr || !*data) {
        return {};
    }
    // The view borrows the bytes, so "bytes" must stay alive until the parse is done.
    const std::string_view text(reinterpret_cast<const char*>((*data)->data()), (*data)->size());
    // An answer nesting deeper than any real one is refused before it is read.
    if (!JsonReader::withinDepth(text)) {
        throw ExceptionHelper::exceptionWithError(
            makeError(kErrorDomain, kTooDeepCode, "the answer nests too deep"),
            std::string(kExceptionName));
    }
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw ExceptionHelper::exceptionWithError(makeError(kErrorDomain, e.id, e.what()),
                                                  std::string(kExceptionName));
    }
    if (!value.is_object()) {
        return {};
    }
    return std::make_shared<nlohmann::json>(std::move(value));
}

}  // namespace quenda
