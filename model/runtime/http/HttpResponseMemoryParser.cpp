#include "model/runtime/http/HttpResponseMemoryParser.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "model/runtime/http/HttpBodyLimit.h"
#include "model/runtime/log/LogHelper.h"
#include "platform/foundation/Thread.h"

namespace quenda {

// Named rather than anonymous: the parser's stream, a class of the parser, holds one.
namespace memory_body {

// Maps the pages of a large reserved body on a helper thread while the body arrives: the
// kernel's work of giving a fresh buffer its pages then runs beside the transfer instead of
// inside every write. Only the kernel touches the memory (no byte is written from here), and
// stop() waits for the helper, so the buffer is never released under it.
class Prefault {
  public:
    static constexpr size_t kMinSize = 8 * 1024 * 1024;
    static constexpr size_t kStep = 2 * 1024 * 1024;

    void start(uint8_t* data, size_t size) {
#ifdef MADV_POPULATE_WRITE
        if (size < kMinSize || worker_.joinable()) {
            return;
        }
        const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
        if (end <= begin) {
            return;
        }
        stop_ = false;
        try {
            worker_ = startThread([this, begin, end] {
                for (uintptr_t at = begin; at < end && !stop_.load(std::memory_order_relaxed);) {
                    const size_t length = std::min<uintptr_t>(kStep, end - at);
                    if (::madvise(reinterpret_cast<void*>(at), length, MADV_POPULATE_WRITE) != 0) {
                        return;  // an older kernel, or no memory: the writes fault pages in
                    }
                    at += length;
                }
            });
        } catch (const std::system_error&) {
            // No thread to spare: the writes fault the pages in themselves.
        }
#else
        (void)data;
        (void)size;
#endif
    }

    void stop() {
        stop_ = true;
        if (worker_.joinable()) {
            worker_.join();
        }
    }

    ~Prefault() {
        stop();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

}  // namespace memory_body

// The body grows as its bytes arrive: an announced length is a hint that bounds the growth, never
// room taken before the bytes are there (a server could announce any length and then stall).
class HttpResponseMemoryParser::MemoryStream : public HttpOutputStream {
  public:
    static constexpr size_t kFirstRoom = 64 * 1024;

    void setLimit(size_t maxBytes) {
        std::lock_guard lock(mutex_);
        limit_ = maxBytes;
    }
    void open() override {
        std::lock_guard lock(mutex_);
        if (!data_ && !closed_) {
            data_.emplace();
        }
    }
    void expectLength(int64_t length) override {
        std::lock_guard lock(mutex_);
        if (length <= 0) {
            return;
        }
        if (static_cast<uint64_t>(length) > limit_) {
            error_ = overLimit("announced");
            return;
        }
        announced_ = static_cast<size_t>(length);
    }
    bool hasSpaceAvailable() const override {
        std::lock_guard lock(mutex_);
        return !error_;
    }
    ssize_t write(const uint8_t* data, size_t length) override {
        std::lock_guard lock(mutex_);
        if (!data_ || closed_ || error_) {
            return -1;
        }
        if (length > limit_ - std::min(limit_, data_->size())) {
            error_ = overLimit("received");
            return -1;
        }
        const size_t needed = data_->size() + length;
        if (needed > data_->capacity()) {
            grow(needed);
        }
        data_->insert(data_->end(), data, data + length);
        return static_cast<ssize_t>(length);
    }
    ErrorPtr streamError() const override {
        std::lock_guard lock(mutex_);
        return error_;
    }
    void close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ~MemoryStream() override { prefault_.stop(); }
    // The written bytes, or nothing when the stream was never opened.
    std::optional<Bytes> takeData() {
        std::lock_guard lock(mutex_);
        prefault_.stop();  // the helper takes no lock: waiting for it here is safe
        closed_ = true;
        std::optional<Bytes> out = std::move(data_);
        data_.reset();
        // A body far shorter than its room gives the room back.
        if (out && out->capacity() >= memory_body::Prefault::kMinSize &&
            out->size() < out->capacity() / 2) {
            out->shrink_to_fit();
        }
        return out;
    }

  private:
    // Twice the room (at least what is needed), never past the announced length while the body
    // keeps to it, nor past the limit. The pages of a large new buffer are mapped ahead.
    void grow(size_t needed) {
        size_t room = std::max({needed, data_->capacity() * 2, kFirstRoom});
        if (announced_ >= needed) {
            room = std::min(room, announced_);
        }
        room = std::min(room, limit_);
        prefault_.stop();  // the helper must not touch the buffer the reserve releases
        data_->reserve(room);
        prefault_.start(data_->data() + data_->size(), data_->capacity() - data_->size());
    }

    ErrorPtr overLimit(const char* what) const {
        return makeError(HttpBodyLimit::kErrorDomain, EFBIG,
                         std::string("the ") + what + " body is over the " +
                             std::to_string(limit_) + " bytes this request may hold");
    }

    mutable std::mutex mutex_;
    std::optional<Bytes> data_;
    size_t limit_ = HttpBodyLimit::kAny;
    size_t announced_ = 0;
    ErrorPtr error_;
    bool closed_ = false;
    memory_body::Prefault prefault_;
};

void setBodyLimit(HttpResponseMemoryParser& parser, size_t maxBytes) {
    std::static_pointer_cast<HttpResponseMemoryParser::MemoryStream>(parser.outputStream())
        ->setLimit(maxBytes);
}

std::shared_ptr<HttpResponseMemoryParser> memoryParserWithLimit(size_t maxBytes) {
    auto parser = std::make_shared<HttpResponseMemoryParser>();
    setBodyLimit(*parser, maxBytes);
    return parser;
}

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
