#pragma once

#include <optional>
#include <string>

#include "runtime/http/HttpRequestModifier.h"

namespace quenda {

// The body is the text as UTF-8 (no body for a null text), whatever came before.
class HttpRequestStringBodyModifier : public HttpRequestModifier {
  public:
    explicit HttpRequestStringBodyModifier(std::optional<std::string> string)
        : string_(std::move(string)) {}

    const std::optional<std::string>& string() const { return string_; }
    std::optional<Bytes> modifyBodyData(const std::optional<Bytes>&) override {
        if (!string_) {
            return std::nullopt;
        }
        return Bytes(string_->begin(), string_->end());
    }

  private:
    const std::optional<std::string> string_;
};

}  // namespace quenda
