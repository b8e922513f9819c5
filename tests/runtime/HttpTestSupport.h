/*
 * Gives HTTP tests a local peer server and ways to watch or steer a request. HttpPeerTest starts
 * the server before the test body, and offMain runs blocking work on a second thread while the
 * calling thread drains the main queue. RecordingControl collects progress reports and can fire a
 * cancel. StatisticsCapture and StatusPort install themselves in static session hooks when built
 * and clear those hooks when destroyed, so two live instances of the same kind would displace each
 * other. Records filled from callbacks sit behind a mutex and are handed out as copies.
 */
#pragma once

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/EventPort.h"
#include "runtime/execution/ExecutionControl.h"
#include "runtime/http/HttpSessionHooks.h"
#include "runtime/log/LogHelper.h"
#include "runtime/http/URLRequestOperation.h"
#include "peer/PeerHttpServer.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/MainQueue.h"
#include "tests/runtime/LogCapture.h"

namespace quenda::test {

using namespace std::chrono_literals;

// A control with its own cancel port, recording every progress report it fires.
struct RecordingControl {
    struct Report {
        std::chrono::steady_clock::time_point at;
        double percentage = 0;
        bool download = false;  // carries "downloadSpeed"
        bool upload = false;    // carries "uploadSpeed"
    };

    std::shared_ptr<int> owner = std::make_shared<int>(0);
    // Members are initialised in declaration order: the port needs the owner, and the control
    // below needs the port, so these three lines cannot be reordered.
    std::shared_ptr<EventPort> cancelPort = EventPort::create(owner);
    std::shared_ptr<ExecutionControl> control = ExecutionControl::create(cancelPort);
    std::function<void(const Report&)> onReport;  // runs on the reporting thread

    RecordingControl() {
        // The listener captures this, so the struct must stay alive for as long as the control can
        // still report progress.
        control->onProgressUpdate()->addEventListener(
            Block_IEventListener::create([this](const EventObject&, const std::any& data) {
                // The pointer form of any_cast gives null instead of throwing, so a payload that
                // is not a Dictionary is skipped.
                const auto* dict = std::any_cast<Dictionary>(&data);
                if (dict == nullptr) {
                    return;
                }
                Report report{std::chrono::steady_clock::now(), 0,
                              dict->count(URLRequestOperation::kDownloadSpeedKey) > 0,
                              dict->count(URLRequestOperation::kUploadSpeedKey) > 0};
                if (const auto* p =
                        dictionaryValue<double>(*dict, ExecutionControl::kPercentageKey)) {
                    report.percentage = *p;
                }
                {
                    std::lock_guard lock(mutex);
                    reports.push_back(report);
                }
                // Called after the lock is released, so the callback may use snapshot() without
                // deadlocking on the non-recursive mutex.
                if (onReport) {
                    onReport(report);
                }
            }));
    }
    void cancel() { EventPort::fireEvent(cancelPort, owner, std::any{}); }
    std::vector<Report> snapshot() const {
        std::lock_guard lock(mutex);
        return reports;
    }

    mutable std::mutex mutex;
    std::vector<Report> reports;
};

// What reached the statistics hook.
struct HttpLogRecord {
    std::string logType;
    std::string url;
    HeaderFields requestHeaders;
    int64_t resCode = 0;
    HeaderFields responseHeaders;
};

class StatisticsCapture {
  public:
    StatisticsCapture() {
        HttpSessionHooks::setHttpLogSink([this](const std::string& type, const std::string& url,
                                                const HeaderFields& req, int64_t code,
                                                const HeaderFields& res) {
            // Requests may log from other threads while a test reads records().
            std::lock_guard lock(mutex_);
            records_.push_back({type, url, req, code, res});
        });
    }
    // The sink captures this, so it must be removed before the members go away.
    ~StatisticsCapture() { HttpSessionHooks::setHttpLogSink(nullptr); }
    std::vector<HttpLogRecord> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<HttpLogRecord> records_;
};

// The session's status-change port, as the login manager would fire it.
struct StatusPort {
    std::shared_ptr<int> owner = std::make_shared<int>(0);
    std::shared_ptr<EventPort> port = EventPort::create(owner);
    StatusPort() {
        // The provider captures its own shared pointer rather than this, so the port it returns
        // stays valid by itself.
        auto p = port;
        HttpSessionHooks::setStatusChangePortProvider([p] { return p; });
    }
    ~StatusPort() { HttpSessionHooks::setStatusChangePortProvider(nullptr); }
    void fire(uint32_t newStatus) {
        EventPort::fireEvent(port, owner,
                             Dictionary{{"newStatus", newStatus}, {"previousStatus", uint32_t(1)}});
    }
};

// A fresh peer per test, on 127.0.0.1 with a port of the system's choice.
class HttpPeerTest : public ::testing::Test {
  protected:
    // A fatal failure here makes the framework skip the test body, so no test runs without a
    // server.
    void SetUp() override { ASSERT_TRUE(peer.start()); }
    void TearDown() override {
        peer.stop();
        // The interval is a static setting that outlives the fixture, so a test that shortened it
        // would otherwise affect the next one.
        URLRequestOperation::setProgressThrottleInterval(500ms);
    }

    // Runs the work on another thread while the main queue is drained here, as the
    // application's main loop would; rethrows what the work threw.
    template <typename F>
    auto offMain(F work) -> decltype(work()) {
        auto future = std::async(std::launch::async, std::move(work));
        // The zero wait only polls, which leaves this thread free to run queued main-queue work
        // between checks.
        const bool done = MainQueue::runUntil(
            [&] { return future.wait_for(0s) == std::future_status::ready; }, 60s);
        // EXPECT rather than ASSERT, because ASSERT returns void and would not compile in a
        // function that returns a value.
        EXPECT_TRUE(done) << "work did not end";
        return future.get();
    }

    peer::PeerHttpServer peer;
};

// The exception that the work raised (a failure when it raised none).
template <typename F>
Exception raised(F work) {
    try {
        work();
    } catch (const Exception& e) {
        return e;
    }
    // Records a non-fatal failure, so the caller goes on with the empty exception below.
    // Exceptions of other types are not caught here and reach the test framework.
    ADD_FAILURE() << "no exception was raised";
    return Exception("", "");
}

// Files in the folder whose names end in ".part".
inline std::vector<std::filesystem::path> partFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // A file named just ".part" has no extension by the library's rules and is not listed.
        if (entry.path().extension() == ".part") {
            out.push_back(entry.path());
        }
    }
    return out;
}

}  // namespace quenda::test
