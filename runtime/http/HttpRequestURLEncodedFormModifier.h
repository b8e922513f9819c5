#pragma once

#include <map>
#include <string>

#include "runtime/http/HttpRequestModifier.h"

namespace quenda {

// The body is the fields as "key=value" pairs joined by "&", with keys and values
// percent-encoded (everything but ASCII letters, digits and "-._~"), so a key or value holding
// "&", "=" or "+" stays one field. No fields: no body. Sets "Content-Type" to
// "application/x-www-form-urlencoded".
class HttpRequestURLEncodedFormModifier : public HttpRequestModifier {
  public:
    using ParamMap = std::map<std::string, std::string>;

    explicit HttpRequestURLEncodedFormModifier(ParamMap paramMap) : map_(std::move(paramMap)) {}

    const ParamMap& map() const { return map_; }
    std::optional<Bytes> modifyBodyData(const std::optional<Bytes>& body) override;
    HeaderModifierList headerModifiers() const override;

  private:
    const ParamMap map_;
};

}  // namespace quenda
