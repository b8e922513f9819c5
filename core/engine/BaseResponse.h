#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quenda::engine {

// A text packet the engine reads itself: its first line, its headers and its body.
class BaseResponse {
  public:
    virtual ~BaseResponse() = default;

    // The parsed answer, or null when the text is not an answer. The byte form also keeps the
    // raw body (the bytes after the empty line).
    static std::shared_ptr<BaseResponse> parserResponse(std::string_view text);
    static std::shared_ptr<BaseResponse> parserResponse(const uint8_t* bytes, size_t length);

    // The value of another header, "" when absent; keys match exactly.
    std::string getHeadValue(const std::string& key) const;
    // Removes the starts of character references to control characters ("&#x" with 0 or 1 and
    // one hexadecimal digit); what follows them stays.
    static std::string filtrationString(std::string_view text);

    const std::string& family() const { return family_; }
    const std::string& version() const { return version_; }
    const std::string& kind() const { return kind_; }
    int32_t sequence() const { return sequence_; }
    const std::string& method() const { return method_; }
    int32_t code() const { return code_; }
    int32_t contentLength() const { return contentLength_; }
    const std::string& contentType() const { return contentType_; }
    const std::string& body() const { return body_; }
    const std::vector<uint8_t>& rawBody() const { return rawBody_; }

  protected:
    BaseResponse() = default;
    // Copies the first line, method, code, content fields and body; not the other headers.
    explicit BaseResponse(const BaseResponse& parsed, int /*copyTag*/);

  private:
    static std::shared_ptr<BaseResponse> parse(std::string_view header, std::string body,
                                               std::vector<uint8_t> rawBody);

    std::string family_;
    std::string version_;
    std::string kind_;
    int32_t sequence_ = 0;
    std::string method_;
    int32_t code_ = 0;
    int32_t contentLength_ = 0;
    std::string contentType_;
    std::string body_;
    std::vector<uint8_t> rawBody_;
    std::map<std::string, std::string> headers_;
};

class LoginResponse : public BaseResponse {
  public:
    explicit LoginResponse(const std::shared_ptr<BaseResponse>& parsed);

    // True when the body loaded as XML and held a top "login" element.
    bool bodyLoaded() const { return bodyLoaded_; }

    std::string imid, server_time, firstuse, visible_ip, priority, korvaer, korvaer_info, krsid,
        ptoken, stoken, sessionid, hint_url, fail_hint;

  private:
    bool bodyLoaded_ = false;
};

class LoginVerifyResponse : public BaseResponse {
  public:
    explicit LoginVerifyResponse(const std::shared_ptr<BaseResponse>& parsed);

    std::string v_url, v_time, v_period, v_code, lid_type;
};

class UserQueryResponse : public BaseResponse {
  public:
    explicit UserQueryResponse(const std::shared_ptr<BaseResponse>& parsed);

    std::string key;
};

}  // namespace quenda::engine
