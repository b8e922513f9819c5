#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "runtime/events/EventObject.h"
#include "runtime/execution/IExecutionControl.h"
#include "runtime/http/IHttpResponseParser.h"
#include "runtime/events/ResourceHost.h"
#include "runtime/http/URLRequest.h"
#include "runtime/http/URLResponseWrapper.h"
#include "platform/foundation/Dictionary.h"

namespace quenda {

class DispatchTimer;

// One HTTP exchange as one blocking call. sendRequest() runs the transfer (libcurl) on a worker
// thread of its own, streams the body into the parser's output stream as it arrives, publishes
// upload and download progress through the caller's control, and returns once the exchange has
// ended. It ends early when the control is cancelled (with a cancellation error) or when the
// signed-in user's status leaves 1..4 (domain "客户端离线", code 400).
//
// Progress reaches a control at most once per throttle interval (0.5 s unless changed), plus the
// latest value one interval after it was offered when nothing newer came; progress of one
// operation is handed to controls one publication at a time, and nothing is published after the
// exchange has ended except the final 100.
//
// An answer ends with a transfer error (CURLE_OPERATION_TIMEDOUT) once twice its request's
// time-out interval has passed since it started; a transfer (URLRequest::Pace) past that time
// ends so once fewer bytes moved, up and down together, than the transfer floor over the floor's
// window (1 KiB/s over the last minute unless changed). Besides, no connection within the
// time-out, or no byte moving for that long, ends any exchange.
//
// Every exchange that was started is logged and reported through HttpSessionHooks, with secrets
// redacted. One operation serves one exchange.
class URLRequestOperation : public ResourceHost,
                            public std::enable_shared_from_this<URLRequestOperation> {
  public:
    static constexpr const char* kTransportErrorDomain = "HttpTransport";
    static constexpr int64_t kCancelledErrorCode = -999;
    static constexpr const char* kOfflineErrorDomain = "客户端离线";
    static constexpr int64_t kOfflineErrorCode = 400;
    static constexpr const char* kUploadSpeedKey = "uploadSpeed";
    static constexpr const char* kDownloadSpeedKey = "downloadSpeed";

    // With a new HttpResponseMemoryParser.
    static std::shared_ptr<URLRequestOperation> create(ConstURLRequestPtr request);
    static std::shared_ptr<URLRequestOperation> create(ConstURLRequestPtr request,
                                                       HttpResponseParserPtr parser);
    ~URLRequestOperation() override;

    // Blocks until the exchange has ended. Null when the control is already cancelled or there
    // is no request. Exceptions of the parser leave this call.
    URLResponseWrapperPtr sendRequest(const std::shared_ptr<IExecutionControl>& control);

    // Bound to the control's cancel port and to the session's status-change port.
    void onCancelEventHandler(const EventObject& sender, const std::any& data);
    void onStatusChangeEventHandler(const EventObject& sender, const std::any& data);

    // The progress throttle of every operation (500 ms by default); tests shorten it.
    static void setProgressThrottleInterval(std::chrono::milliseconds interval);
    static std::chrono::milliseconds progressThrottleInterval();

    // The transfer floor of every operation (1024 bytes a second over 60 s by default); tests
    // shorten the window.
    static void setTransferFloor(std::chrono::milliseconds window, double bytesPerSecond);
    static std::chrono::milliseconds transferFloorWindow();
    static double transferFloorRate();

    // A PEM file of authorities trusted beside the system's by every exchange of the process
    // (a test server's own certificate); empty, the default: the system's only. Certificate
    // and host name checks stay on either way; an exchange fails when the file cannot be read.
    static void setExtraCaFile(std::string path);
    static std::string extraCaFile();

    const ConstURLRequestPtr& request() const { return request_; }
    const HttpResponseParserPtr& responseParser() const { return responseParser_; }
    bool isFinished() const;
    URLResponsePtr response() const;
    ErrorPtr error() const;
    uint64_t totalBytesRead() const { return totalBytesRead_.load(); }

    URLRequestOperation(ConstURLRequestPtr request, HttpResponseParserPtr parser);

    struct Connection;

  private:
    using Clock = std::chrono::steady_clock;
    friend struct Connection;

    // What the connection reports, on its worker.
    void connectionDidSendBodyData(int64_t totalBytesWritten, int64_t totalBytesExpectedToWrite);
    void connectionDidReceiveResponse(URLResponsePtr response);
    // False when the body could not be stored (the operation has then finished).
    bool connectionDidReceiveData(const uint8_t* data, size_t length);
    void connectionDidFinishLoading();
    void connectionDidFailWithError(const ErrorPtr& error, URLResponsePtr lastResponse);

    void setupOperation();
    // Ends the exchange; answers false when it had already ended.
    bool markFinished();
    // Ends the exchange with the error (when it had not ended) and stops the transfer.
    bool finishWithError(ErrorPtr error);
    void reportExchange(const URLResponsePtr& response) const;

    // The throttle: offers, direct publications and the delayed check on the main thread.
    // Offered for every chunk; the progress data (the speed under its key) are made only for
    // what is published.
    void publishProgress(double progress, const char* speedKey, double speed,
                         const std::shared_ptr<IExecutionControl>& control);
    void publishDirect(const std::shared_ptr<IExecutionControl>& control, double progress);
    void scheduleProgressCheckLocked(Clock::time_point due);
    void runProgressCheck();

    const ConstURLRequestPtr request_;
    const HttpResponseParserPtr responseParser_;

    mutable std::mutex mutex_;  // guards the five below
    std::condition_variable condition_;
    bool isFinished_ = false;
    URLResponsePtr response_;
    ErrorPtr error_;
    std::shared_ptr<Connection> connection_;

    // Set before the transfer starts; read by the worker.
    std::shared_ptr<IExecutionControl> mainControl_;
    std::shared_ptr<IExecutionControl> uploadSubControl_;
    std::shared_ptr<IExecutionControl> responseSubControl_;
    std::shared_ptr<HttpOutputStream> outputStream_;
    std::atomic<uint64_t> totalBytesRead_{0};
    Clock::time_point uploadStartTime_;
    Clock::time_point downloadStartTime_;

    // Recursive: a progress listener may cancel, which may publish nothing but may re-enter.
    std::recursive_mutex publishMutex_;  // guards the throttle state and orders publications
    Clock::time_point lastProgressPublishTime_;
    Clock::time_point lastOfferTime_;
    double lastProgress_ = 0;
    const char* lastSpeedKey_ = kUploadSpeedKey;
    double lastSpeed_ = 0;
    std::shared_ptr<IExecutionControl> lastControl_;
    uint64_t latestOffer_ = 0;
    uint64_t publishedOffer_ = 0;
    bool checkPending_ = false;
    std::shared_ptr<DispatchTimer> checkTimer_;
};

using URLRequestOperationPtr = std::shared_ptr<URLRequestOperation>;

}  // namespace quenda
