/*
 * Turns the start and finish notifications of HTTP client operations into log lines and passes
 * finished ones on to HttpSessionHooks. startLogging registers one observer per notification, and
 * each handler takes the operation out of the notification's dictionary. The start handler stamps
 * the operation with the time, and the finish handler reads that stamp to work out the duration.
 * The filter predicate is the only state of the logger itself, guarded by a mutex, and is asked
 * separately for both events.
 */
#include "runtime/http/HttpOperationLogger.h"

#include "runtime/base/Date.h"
#include "runtime/http/HttpClientOperation.h"
#include "runtime/http/HttpSessionHooks.h"
#include "runtime/log/LogHelper.h"
#include "runtime/base/Utf16Text.h"

namespace quenda {
namespace {

// Answers a shared pointer, so the operation stays alive while a handler works on it. A
// notification without an operation gives null, which both handlers ignore.
std::shared_ptr<HttpClientOperation> operationOf(
    const NotificationCenter::Notification& notification) {
    const auto* operation = dictionaryValue<std::shared_ptr<HttpClientOperation>>(
        notification.userInfo, HttpClientOperation::kOperationKey);
    return operation ? *operation : nullptr;
}

// The first `units` UTF-16 units of the text.
std::string cut(const std::string& text, size_t units) {
    if (text.size() <= units) {  // never more units than bytes
        return text;
    }
    // The byte count alone does not settle it: 150 two-byte letters are 300 bytes but 150 units,
    // so with a limit of 200 the text is returned whole.
    const std::u16string wide = Utf16Text::fromUtf8(text);
    if (wide.size() <= units) {
        return text;
    }
    return Utf16Text::toUtf8(std::u16string_view(wide).substr(0, units));
}

// Domain "Net", code 7 and description "timed out" give: Error Domain=Net Code=7 "timed out".
std::string describeError(const ErrorPtr& error) {
    if (!error) {
        return "(null)";
    }
    return "Error Domain=" + error->domain + " Code=" + std::to_string(error->code) + " \"" +
           error->description + "\"";
}

}  // namespace

HttpOperationLogger& HttpOperationLogger::sharedLogger() {
    // Never deleted, so the destructor does not run at exit and observers cannot be left with a
    // destroyed logger.
    static HttpOperationLogger* logger = new HttpOperationLogger;  // lives to the end
    return *logger;
}

HttpOperationLogger::~HttpOperationLogger() {
    stopLogging();
}

void HttpOperationLogger::startLogging() {
    // Drops the earlier registrations first; otherwise a second call would log each event twice.
    stopLogging();
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(
        this, HttpClientOperation::kDidStartNotification, nullptr,
        [this](const NotificationCenter::Notification& n) { httpOperationDidStart(n); });
    center.addObserver(
        this, HttpClientOperation::kDidFinishNotification, nullptr,
        [this](const NotificationCenter::Notification& n) { httpOperationDidFinish(n); });
}

void HttpOperationLogger::stopLogging() {
    NotificationCenter::defaultCenter().removeObserver(this);
}

HttpOperationLogger::FilterPredicate HttpOperationLogger::filterPredicate() const {
    std::lock_guard lock(mutex_);
    return filterPredicate_;
}

void HttpOperationLogger::setFilterPredicate(FilterPredicate predicate) {
    std::lock_guard lock(mutex_);
    filterPredicate_ = std::move(predicate);
}

// Calls a copy of the predicate with the mutex released. The predicate may therefore use
// setFilterPredicate itself without a deadlock. With no predicate set, nothing is filtered.
bool HttpOperationLogger::filtered(const HttpClientOperation& operation) const {
    const FilterPredicate predicate = filterPredicate();
    return predicate && predicate(operation);
}

void HttpOperationLogger::httpOperationDidStart(
    const NotificationCenter::Notification& notification) {
    const auto operation = operationOf(notification);
    if (!operation) {
        return;
    }
    // Stamped before the filter is asked, so the finish line has a start time even if the
    // predicate changes while the operation runs.
    operation->attachStartTime(Date::now().timeIntervalSince1970);
    if (filtered(*operation)) {
        return;
    }
    const ConstURLRequestPtr& request = operation->request();
    const std::string method = request ? request->httpMethod() : "(null)";
    const std::string url = request ? HttpFields::redactedURL(request->url()) : "(null)";
    const std::string headers =
        request ? HttpFields::describe(HttpFields::redacted(request->allHTTPHeaderFields()))
                : "(null)";
    QUENDA_LOG(1, "dohttp: start %s '%s': %s", method.c_str(), url.c_str(), headers.c_str());
}

void HttpOperationLogger::httpOperationDidFinish(
    const NotificationCenter::Notification& notification) {
    const auto operation = operationOf(notification);
    if (!operation || filtered(*operation)) {
        return;
    }
    const double started = operation->attachedStartTime().value_or(0);
    const double elapsed = Date::now().timeIntervalSince1970 - started;

    const URLResponsePtr response = operation->response();
    const std::optional<Bytes> data = operation->responseData();
    std::string body = data ? std::string(data->begin(), data->end()) : std::string();
    const std::optional<std::string> contentType =
        response ? response->valueForHTTPHeaderField("Content-Type") : std::nullopt;
    // Only the beginning is compared, so "application/json; charset=utf-8" counts as JSON. JSON
    // bodies get an excerpt of 400 units, others 200.
    const bool json = contentType && contentType->rfind("application/json", 0) == 0;
    body = HttpFields::redactedBody(cut(body, json ? 400 : 200));

    const ConstURLRequestPtr& request = operation->request();
    // Status 0 stands for no response, both in the report and in the log line.
    const int64_t status = response ? response->statusCode() : 0;
    HttpSessionHooks::sendHttpLog("http", request ? request->url() : std::string(),
                                  request ? request->allHTTPHeaderFields() : HeaderFields{}, status,
                                  response ? response->allHeaderFields() : HeaderFields{});

    const std::string method = request ? request->httpMethod() : "(null)";
    // Taken from the response, not the request, so a finish without a response prints "(null)"
    // here even though the method is known.
    const std::string url = response ? HttpFields::redactedURL(response->url()) : "(null)";
    QUENDA_LOG(1, "dohttp: finish %s '%s' (%ld) [%.04f s] error=%s content-type=%s body=%s",
               method.c_str(), url.c_str(), static_cast<long>(status), elapsed,
               describeError(operation->error()).c_str(),
               contentType ? contentType->c_str() : "(null)", body.c_str());
}

}  // namespace quenda
