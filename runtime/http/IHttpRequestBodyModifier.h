#pragma once

#include <optional>

#include "runtime/http/HttpFields.h"

namespace quenda {

// Rewrites a request body; null means no body.
class IHttpRequestBodyModifier {
  public:
    virtual ~IHttpRequestBodyModifier() = default;
    virtual std::optional<Bytes> modifyBodyData(const std::optional<Bytes>& body) = 0;
};

}  // namespace quenda
