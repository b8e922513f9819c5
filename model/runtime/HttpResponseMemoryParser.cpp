#include "model/runtime/HttpResponseMemoryParser.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "model/runtime/LogHelper.h"

namespace quenda {

class HttpResponseMemoryParser::MemoryStream : public HttpOutputStream {
  public:
    void open() override {
        std::lock_guard lock(mutex_);
        if (!data_ && !closed_) {
            data_.emplace();
        }
    }
    void expectLength(int64_t length) override {
        // Room for an announced body saves copying it while it grows; an announcement is not
        // trusted beyond a sane size.
        constexpr int64_t kMaxReserve = 256 * 1024 * 1024;
        std::lock_guard lock(mutex_);
        if (data_ && length > 0) {
            data_->reserve(static_cast<size_t>(std::min(length, kMaxReserve)));
        }
    }
    bool hasSpaceAvailable() const override { return true; }
    ssize_t write(const uint8_t* data, size_t length) override {
        std::lock_guard lock(mutex_);
        if (!data_ || closed_) {
            return -1;
        }
        data_->insert(data_->end(), data, data + length);
        return static_cast<ssize_t>(length);
    }
    ErrorPtr streamError() const override { return nullptr; }
    void close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    // The written bytes, or nothing when the stream was never opened.
    std::optional<Bytes> takeData() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        std::optional<Bytes> out = std::move(data_);
        data_.reset();
        return out;
    }

  private:
    std::mutex mutex_;
    std::optional<Bytes> data_;
    bool closed_ = false;
};

HttpResponseMemoryParser::HttpResponseMemoryParser() : stream_(std::make_shared<MemoryStream>()) {}

HttpResponseMemoryParser::~HttpResponseMemoryParser() {
    stream_->close();
}

std::shared_ptr<HttpOutputStream> HttpResponseMemoryParser::outputStream() {
    return stream_;
}

std::any HttpResponseMemoryParser::parseHttpResponse(const URLResponsePtr&, const ErrorPtr&) {
    std::optional<Bytes> data = stream_->takeData();
    if (!data) {
        return {};
    }
    if (data->size() < 200) {
        const std::string text = HttpFields::redactedBody(std::string(data->begin(), data->end()));
        QUENDA_LOG(1, "dohttp: body= %s", text.c_str());
    }
    return BytesPtr(std::make_shared<const Bytes>(std::move(*data)));
}

}  // namespace quenda
