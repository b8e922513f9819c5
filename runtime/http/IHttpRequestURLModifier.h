#pragma once

#include <string>

namespace quenda {

// Rewrites a request URL; an empty answer means no URL.
class IHttpRequestURLModifier {
  public:
    virtual ~IHttpRequestURLModifier() = default;
    virtual std::string modifyURL(const std::string& url) = 0;
};

}  // namespace quenda
