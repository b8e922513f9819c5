#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace quenda::engine {

class DataCenter;
class ZuCoreConfig;

// A text command the engine sends itself during a login. The header lines end with LF alone;
// only the empty line before the body is CR LF.
class BaseCommand {
  public:
    BaseCommand(std::string family, std::string method, std::string version)
        : family_(std::move(family)), method_(std::move(method)), version_(std::move(version)) {}
    virtual ~BaseCommand() = default;

    // Builds the whole text, drawing a new sequence number from the process-wide counter.
    std::string createCommand();
    // Inserts a header; the first value set for a key stays.
    void addCommandHead(const std::string& key, const std::string& value);
    uint32_t sequence() const { return sequence_; }

  protected:
    virtual std::string createCommandBody() = 0;
    virtual void setCommandHead() = 0;

  private:
    std::string family_;
    std::string method_;
    std::string version_;
    uint32_t sequence_ = 0;
    std::map<std::string, std::string> headers_;  // byte-wise key order
    std::string body_;
};

// The login command, built from the data centre's login request. The request's password field
// holds the password digest (see takePasswordDigest), never the clear password.
class LoginCommand : public BaseCommand {
  public:
    LoginCommand(const DataCenter& dataCenter, const ZuCoreConfig& config);
    void setAuto(bool autoLogin) { auto_ = autoLogin; }

    // MD5 of the text as 32 lower-case hexadecimal digits.
    static std::string md5(const std::string& text);
    // The digest sent instead of the password: md5 of the md5 text of the password.
    static std::string encryptPassword(const std::string& password);
    // Returns the digest of `password` and wipes the clear text (the bytes are overwritten, the
    // string left empty), so only the digest stays in memory.
    static std::string takePasswordDigest(std::string& password);

  protected:
    std::string createCommandBody() override;
    void setCommandHead() override;

  private:
    const DataCenter& dataCenter_;
    const ZuCoreConfig& config_;
    bool auto_ = false;
};

// The logout command: one header with the session id held in the data centre.
class LogoutCommand : public BaseCommand {
  public:
    explicit LogoutCommand(const DataCenter& dataCenter);

  protected:
    std::string createCommandBody() override { return {}; }
    void setCommandHead() override;

  private:
    const DataCenter& dataCenter_;
};

// The account check, built from the data centre's verify request.
class LoginVerifyCommand : public BaseCommand {
  public:
    explicit LoginVerifyCommand(const DataCenter& dataCenter);

  protected:
    std::string createCommandBody() override { return {}; }
    void setCommandHead() override;

  private:
    const DataCenter& dataCenter_;
};

}  // namespace quenda::engine
