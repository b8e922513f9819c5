/*
 * Runs HTTP requests synchronously and turns a bad outcome into an exception. The URL-based calls
 * build their request with buildRequest, which runs the modifier list in phases, while the
 * header-and-body calls go through requestFromFields. Both kinds end in the sendRequest overload
 * that takes a finished request, which creates a URLRequestOperation, waits for its wrapper and
 * hands that to checkResponse. The JSON and file variants differ in the parser they pass and in
 * how they unpack the wrapper's result. No state is kept between calls.
 */
#include "runtime/http/HttpHelper.h"

#include "runtime/base/ExceptionHelper.h"
#include "runtime/http/HttpBodyLimit.h"
#include "runtime/http/HttpRequestMultipartFormModifier.h"
#include "runtime/http/HttpResponseFileParser.h"
#include "runtime/http/URLRequestOperation.h"
#include "platform/foundation/ParsedUrl.h"

namespace quenda {
namespace {

// Builds the request for the header-and-body calls, without modifiers. It is filled in through a
// mutable object and answered as a const copy, so later code cannot change it.
ConstURLRequestPtr requestFromFields(const std::string& url, const std::string& httpMethod,
                                     const HeaderFields& header, const std::optional<Bytes>& body,
                                     double timeoutSeconds,
                                     URLRequest::Pace pace = URLRequest::Pace::Answer) {
    auto request = std::make_shared<URLRequest>(url);
    request->setHTTPMethod(httpMethod);
    request->setPace(pace);
    // Zero, the default of the public calls, or a negative value keeps the time-out URLRequest
    // starts with.
    if (timeoutSeconds > 0) {
        request->setTimeoutInterval(timeoutSeconds);
    }
    for (const auto& [name, value] : header) {
        // setValue answers false for a refused field. Raising here stops the request from being
        // sent without a header the caller asked for.
        if (!request->setValue(value, name)) {
            throw Exception(HttpHelper::kBuildRequestException,
                            "Header field refused: its name or value holds CR, LF or another "
                            "character that is not allowed there.");
        }
    }
    request->setHTTPBody(body);
    return std::make_shared<const URLRequest>(*request);
}

JsonPtr jsonResult(const URLResponseWrapperPtr& wrapper) {
    if (!wrapper) {
        return nullptr;
    }
    // The any is kept in a local because the pointer from any_cast points into it. The pointer
    // form gives null when another type or nothing is stored, where the reference form would
    // throw, so a result that is not JSON becomes a null answer.
    const std::any result = wrapper->resultData();
    const JsonPtr* json = std::any_cast<JsonPtr>(&result);
    return json ? *json : nullptr;
}

// Same unpacking as jsonResult, for parsers whose result is a path string. No wrapper, or a result
// of another type, gives nullopt.
std::optional<std::string> pathResult(const URLResponseWrapperPtr& wrapper) {
    if (!wrapper) {
        return std::nullopt;
    }
    const std::any result = wrapper->resultData();
    const std::string* path = std::any_cast<std::string>(&result);
    return path ? std::optional<std::string>(*path) : std::nullopt;
}

// A JSON answer is held in memory up to its own limit.
std::shared_ptr<HttpResponseJSONParser> jsonAnswerParser() {
    auto parser = std::make_shared<HttpResponseJSONParser>();
    setBodyLimit(*parser, HttpBodyLimit::kJson);
    return parser;
}

// A request built from modifiers that carries a file up or down.
ConstURLRequestPtr transferRequest(const std::string& url, const std::string& httpMethod,
                                   const HttpRequestModifierList& modifiers) {
    URLRequestPtr request = HttpHelper::buildRequest(url, httpMethod, modifiers);
    // A modifier may answer a null request, which is passed on and makes sendRequest answer null.
    // The pace is set after all modifiers have run, so it replaces any pace they chose.
    if (request) {
        request->setPace(URLRequest::Pace::Transfer);
    }
    return request;
}

}  // namespace

bool HttpHelper::mayCarrySecrets(const std::string& url) {
    // The host libcurl will connect to, read by libcurl's own parser.
    const auto parts = parseUrl(url);
    if (!parts)
        return false;
    if (parts->scheme == "https")
        return true;
    return parts->scheme == "http" && isLoopbackHost(parts->host);
}

// Chains the modifiers in list order, each one getting the URL the one before it answered, so
// their order can change the result. Null entries are skipped.
std::string HttpHelper::applyURLModifiers(const std::string& url,
                                          const HttpRequestModifierList& modifiers) {
    std::string current = url;
    for (const auto& modifier : modifiers) {
        if (modifier) {
            current = modifier->modifyURL(current);
        }
    }
    return current;
}

// Each phase runs over the whole list before the next begins: URLs, pre-processing, body,
// post-processing. With modifiers A and B, both bodies are made before A post-processes, so
// post-processing sees the complete body and all headers set earlier.
URLRequestPtr HttpHelper::buildRequest(const std::string& url, const std::string& httpMethod,
                                       const HttpRequestModifierList& modifiers) {
    const std::string finalURL = applyURLModifiers(url, modifiers);
    // Tested after the modifiers, so an empty input is fine as long as one of them supplies the
    // URL.
    if (finalURL.empty()) {
        throw Exception(kBuildRequestException, "Url is empty.");
    }
    auto request = std::make_shared<URLRequest>(finalURL);
    request->setHTTPMethod(httpMethod);
    for (const auto& modifier : modifiers) {
        if (modifier) {
            request = modifier->preProcessRequest(request);
        }
    }
    // The chain starts from an empty body, not a null one, so modifiers that pass the body through
    // leave an empty body on the request.
    std::optional<Bytes> body = Bytes{};
    for (const auto& modifier : modifiers) {
        if (modifier) {
            body = modifier->modifyBodyData(body);
        }
    }
    // Pre-processing may have answered null. The body modifiers still run then, but there is
    // nothing to put their result on.
    if (request) {
        request->setHTTPBody(std::move(body));
    }
    for (const auto& modifier : modifiers) {
        if (modifier) {
            request = modifier->postProcessRequest(request);
        }
    }
    return request;
}

// The other sendRequest overloads end here. The wrapper is checked before it is returned, so a
// caller that gets one back holds a 200 answer without an error.
URLResponseWrapperPtr HttpHelper::sendRequest(const ConstURLRequestPtr& request,
                                              const HttpResponseParserPtr& parser,
                                              const Control& control) {
    if (!request) {
        return nullptr;
    }
    auto operation = URLRequestOperation::create(request, parser);
    URLResponseWrapperPtr wrapper = operation->sendRequest(control);
    checkResponse(wrapper);
    return wrapper;
}

URLResponseWrapperPtr HttpHelper::sendRequest(const std::string& url, const std::string& httpMethod,
                                              const HttpRequestModifierList& modifiers,
                                              const HttpResponseParserPtr& parser,
                                              const Control& control) {
    // The request is built first, so a build exception is raised before an operation exists.
    return sendRequest(buildRequest(url, httpMethod, modifiers), parser, control);
}

URLResponseWrapperPtr HttpHelper::sendRequest(const std::string& url, const std::string& httpMethod,
                                              const HttpRequestModifierList& modifiers,
                                              const Control& control) {
    return sendRequest(url, httpMethod, modifiers, std::make_shared<HttpResponseMemoryParser>(),
                       control);
}

// Tests go from the most basic failure to the least: error, missing HTTP response, status. A
// transfer that broke off after a 200 head is therefore raised as the network error. A null
// wrapper passes, which keeps the null answer of a cancelled control from becoming an exception.
void HttpHelper::checkResponse(const URLResponseWrapperPtr& wrapper) {
    if (!wrapper) {
        return;
    }
    // Built ahead of the tests because all three exceptions carry it, which lets a catcher still
    // read the response from the wrapper.
    const Dictionary info{{kResponseKey, wrapper}};
    if (ErrorPtr error = wrapper->error()) {
        throw ExceptionHelper::exceptionWithError(error, std::string(kNetworkOperationException),
                                                  std::nullopt, info);
    }
    const URLResponsePtr response = wrapper->httpResponse();
    if (!response) {
        throw Exception(kNetworkOperationException, "Http response is empty.", info);
    }
    // Only 200 passes; another success code such as 204 is raised too.
    if (response->statusCode() != 200) {
        throw Exception(
            kHttpResponseException,
            "Server returned HTTP response code: " + std::to_string(response->statusCode()), info);
    }
}

JsonPtr HttpHelper::sendRequestForJSONResult(const std::string& url, const std::string& httpMethod,
                                             const HttpRequestModifierList& modifiers,
                                             const Control& control) {
    return jsonResult(sendRequest(url, httpMethod, modifiers, jsonAnswerParser(), control));
}

std::optional<std::string> HttpHelper::sendRequestForFileDownload(
    const std::string& url, const std::string& httpMethod, const HttpRequestModifierList& modifiers,
    const std::string& filePath, const Control& control) {
    return pathResult(sendRequest(transferRequest(url, httpMethod, modifiers),
                                  std::make_shared<HttpResponseFileParser>(filePath), control));
}

JsonPtr HttpHelper::sendFileUploadRequestForJSONResult(const std::string& url,
                                                       const std::string& httpMethod,
                                                       const HttpRequestModifierList& modifiers,
                                                       const std::string& filePath,
                                                       const Control& control) {
    // Copied because the caller's list is const. The form modifier goes last: it ignores the body
    // made before it and its "Content-Type" replaces an earlier one, so form parameters from a
    // caller's own multipart modifier would not be sent. The file is read right here, before the
    // request is built.
    HttpRequestModifierList all = modifiers;
    all.push_back(std::make_shared<HttpRequestMultipartFormModifier>(
        HttpRequestMultipartFormModifier::ParamMap{},
        HttpRequestMultipartFormModifier::FilePathMap{{"file", filePath}}));
    return jsonResult(
        sendRequest(transferRequest(url, httpMethod, all), jsonAnswerParser(), control));
}

JsonPtr HttpHelper::sendRequestForJSONResult(const std::string& url, const std::string& httpMethod,
                                             const HeaderFields& header,
                                             const std::optional<Bytes>& body,
                                             const Control& control, double timeoutSeconds) {
    return jsonResult(sendRequest(requestFromFields(url, httpMethod, header, body, timeoutSeconds),
                                  jsonAnswerParser(), control));
}

// The body is read into memory by the parser but not answered; only the head leaves this call. A
// status other than 200 is raised, so it has to be read from the exception's wrapper.
URLResponsePtr HttpHelper::sendRequest(const std::string& url, const std::string& httpMethod,
                                       const HeaderFields& header, const std::optional<Bytes>& body,
                                       const Control& control, double timeoutSeconds) {
    URLResponseWrapperPtr wrapper =
        sendRequest(requestFromFields(url, httpMethod, header, body, timeoutSeconds),
                    std::make_shared<HttpResponseMemoryParser>(), control);
    return wrapper ? wrapper->response() : nullptr;
}

// The header-and-body counterpart of sendRequestForFileDownload, with the Transfer pace handed to
// requestFromFields directly.
std::optional<std::string> HttpHelper::sendRequestForFile(
    const std::string& url, const std::string& httpMethod, const HeaderFields& header,
    const std::optional<Bytes>& body, const std::string& filePath, const Control& control,
    double timeoutSeconds) {
    return pathResult(sendRequest(requestFromFields(url, httpMethod, header, body, timeoutSeconds,
                                                    URLRequest::Pace::Transfer),
                                  std::make_shared<HttpResponseFileParser>(filePath), control));
}

}  // namespace quenda
