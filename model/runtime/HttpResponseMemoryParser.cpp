#include "model/runtime/HttpResponseMemoryParser.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "model/runtime/LogHelper.h"
#include "platform/foundation/Thread.h"

namespace quenda {

namespace {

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

}  // namespace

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
            prefault_.start(data_->data(), data_->capacity());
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
    ~MemoryStream() override { prefault_.stop(); }
    // The written bytes, or nothing when the stream was never opened.
    std::optional<Bytes> takeData() {
        std::lock_guard lock(mutex_);
        prefault_.stop();  // the helper takes no lock: waiting for it here is safe
        closed_ = true;
        std::optional<Bytes> out = std::move(data_);
        data_.reset();
        // A body far shorter than announced gives back the room kept for it.
        if (out && out->capacity() >= Prefault::kMinSize && out->size() < out->capacity() / 2) {
            out->shrink_to_fit();
        }
        return out;
    }

  private:
    std::mutex mutex_;
    std::optional<Bytes> data_;
    bool closed_ = false;
    Prefault prefault_;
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
