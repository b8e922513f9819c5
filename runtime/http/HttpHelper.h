#pragma once

#include <memory>
#include <optional>
#include <string>

#include "runtime/http/HttpResponseJSONParser.h"
#include "runtime/execution/IExecutionControl.h"
#include "runtime/http/IHttpRequestModifier.h"
#include "runtime/http/IHttpResponseParser.h"
#include "runtime/http/URLRequest.h"
#include "runtime/http/URLResponseWrapper.h"

namespace quenda {

// The synchronous HTTP entry: builds a request (from a URL, a method and request modifiers, or
// from header fields and a body), runs it through a URLRequestOperation on the calling thread
// and answers what the response parser made of the body. Every failure is raised:
//   "Failed to build url request."  no URL after the modifiers, or a refused header field
//   "NetworkOperationException"     transport, stream, cancel or offline error ("RAW_ERROR"), or
//                                   no HTTP response; "response" holds the wrapper
//   "HttpResponseException"         a status other than 200; "response" holds the wrapper
//   "JSONParsingException"          from the JSON parser, before the status is looked at
// A control already cancelled at the start gives a null answer. The control cancels and
// receives progress.
class HttpHelper {
  public:
    HttpHelper() = delete;

    static constexpr const char* kBuildRequestException = "Failed to build url request.";
    static constexpr const char* kNetworkOperationException = "NetworkOperationException";
    static constexpr const char* kHttpResponseException = "HttpResponseException";
    static constexpr const char* kResponseKey = "response";

    using Control = std::shared_ptr<IExecutionControl>;

    // Whether a passport cookie or another secret may go to this address: over HTTPS, or in
    // the clear only to this machine (127.0.0.1, localhost, [::1]), where a local test service
    // runs. Judged on the address's real host, so "http://localhost:1@elsewhere/" is refused.
    static bool mayCarrySecrets(const std::string& url);

    static std::string applyURLModifiers(const std::string& url,
                                         const HttpRequestModifierList& modifiers);
    static URLRequestPtr buildRequest(const std::string& url, const std::string& httpMethod,
                                      const HttpRequestModifierList& modifiers);

    // Sends and checks; null for a null request.
    static URLResponseWrapperPtr sendRequest(const ConstURLRequestPtr& request,
                                             const HttpResponseParserPtr& parser,
                                             const Control& control);
    static URLResponseWrapperPtr sendRequest(const std::string& url, const std::string& httpMethod,
                                             const HttpRequestModifierList& modifiers,
                                             const HttpResponseParserPtr& parser,
                                             const Control& control);
    // With a memory parser: the wrapper's result is the body as a BytesPtr.
    static URLResponseWrapperPtr sendRequest(const std::string& url, const std::string& httpMethod,
                                             const HttpRequestModifierList& modifiers,
                                             const Control& control);
    static void checkResponse(const URLResponseWrapperPtr& wrapper);

    // The JSON object of the answer, or null.
    static JsonPtr sendRequestForJSONResult(const std::string& url, const std::string& httpMethod,
                                            const HttpRequestModifierList& modifiers,
                                            const Control& control);
    // The path once the body is in place there (see HttpResponseFileParser), or null. Sent as
    // a transfer (URLRequest::Pace), as are the file upload and sendRequestForFile below.
    static std::optional<std::string> sendRequestForFileDownload(
        const std::string& url, const std::string& httpMethod,
        const HttpRequestModifierList& modifiers, const std::string& filePath,
        const Control& control);
    // The file travels in a multipart part named "file" after the caller's modifiers (left out
    // when the path does not exist).
    static JsonPtr sendFileUploadRequestForJSONResult(const std::string& url,
                                                      const std::string& httpMethod,
                                                      const HttpRequestModifierList& modifiers,
                                                      const std::string& filePath,
                                                      const Control& control);

    // Header and body road: the fields are set as given; a null body is no body. A time-out of
    // more than 0 seconds replaces the request's default (for connecting, and as the longest
    // time without a byte moving).
    static JsonPtr sendRequestForJSONResult(const std::string& url, const std::string& httpMethod,
                                            const HeaderFields& header,
                                            const std::optional<Bytes>& body,
                                            const Control& control, double timeoutSeconds = 0);
    // The response head itself (status and header fields), or null.
    static URLResponsePtr sendRequest(const std::string& url, const std::string& httpMethod,
                                      const HeaderFields& header, const std::optional<Bytes>& body,
                                      const Control& control, double timeoutSeconds = 0);
    static std::optional<std::string> sendRequestForFile(
        const std::string& url, const std::string& httpMethod, const HeaderFields& header,
        const std::optional<Bytes>& body, const std::string& filePath, const Control& control,
        double timeoutSeconds = 0);
};

}  // namespace quenda
