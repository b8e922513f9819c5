#pragma once

// How much of a response body may be held in memory, by kind of request. A body that grows
// past its limit, or whose announced length is over it, ends the request with an error in the
// "HttpOutputStream" domain. Bodies that can be large go to files instead.

#include <cstddef>
#include <memory>

namespace quenda {

class HttpResponseMemoryParser;

namespace HttpBodyLimit {

inline constexpr const char* kErrorDomain = "HttpOutputStream";
// Any body read into memory without a kind of its own.
inline constexpr size_t kAny = 256 * 1024 * 1024;
// An answer read as JSON (service answers, passport, cloud copies, searches).
inline constexpr size_t kJson = 32 * 1024 * 1024;
// A picture: an avatar, a picture named in a message.
inline constexpr size_t kPicture = 32 * 1024 * 1024;

}  // namespace HttpBodyLimit

// Sets the limit of the parser's body (kAny until set).
void setBodyLimit(HttpResponseMemoryParser& parser, size_t maxBytes);
// A parser that collects the body in memory up to `maxBytes`.
std::shared_ptr<HttpResponseMemoryParser> memoryParserWithLimit(size_t maxBytes);

}  // namespace quenda
