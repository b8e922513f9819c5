#pragma once

#include <any>
#include <memory>
#include <string>

#include "runtime/http/IHttpResponseParser.h"

namespace quenda {

// Writes the body to a file. The body goes to a temporary file beside the target, which
// replaces the target only when the whole body of a 200 answer has arrived, so a failed,
// cancelled or refused download never destroys or truncates what was there. The result is
// the target path (std::string) after that replacement; empty otherwise. A target that is a
// directory or a device is refused as a stream error.
class HttpResponseFileParser : public IHttpResponseParser {
  public:
    static constexpr const char* kStreamErrorDomain = "HttpOutputStream";

    explicit HttpResponseFileParser(std::string filePath);
    // Removes the temporary file unless it became the target.
    ~HttpResponseFileParser() override;

    const std::string& filePath() const { return filePath_; }
    std::shared_ptr<HttpOutputStream> outputStream() override;
    // With no error and a 200 answer: moves the body into place and answers the path. A failure
    // to move it raises "NetworkOperationException". Otherwise drops the temporary file and
    // answers nothing.
    std::any parseHttpResponse(const URLResponsePtr& response, const ErrorPtr& error) override;

    class FileStream;

  private:
    const std::string filePath_;
    std::shared_ptr<FileStream> stream_;
};

}  // namespace quenda
