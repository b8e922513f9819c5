/*
 * Uploads zipped log archives and keeps a pending record for a later try. install() stores the
 * facade and sets the log service's hooks, which lead to uploadZipLogFilePath(). That method reads
 * the archive, writes the record and queues send(), which posts the body and on success removes
 * the archive, then the record. upLoadZipFilesWhenLogInAfter() feeds stored records through the
 * same path. The facade is shared state behind facadeMutex() and is looked up again at each use.
 */
#include "model/session/LogHeplerAgent.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMUser.h"
#include "runtime/http/HttpHelper.h"
#include "runtime/http/HttpResponseMemoryParser.h"
#include "runtime/base/JsonReader.h"
#include "runtime/log/LogHelper.h"
#include "runtime/logupload/LogUploadAgentHooks.h"
#include "runtime/http/URLRequest.h"
#include "runtime/http/URLResponse.h"
#include "runtime/http/URLResponseWrapper.h"
#include "model/session/BizFacade.h"
#include "model/session/UtilityManager.h"
#include "model/session/ZuBMConfigManager.h"
#include "model/session/ZuBMContext.h"
#include "model/session/ZuServerManager.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/OperationQueue.h"

namespace quenda {

namespace {

std::mutex& facadeMutex() {
    static std::mutex mutex;
    return mutex;
}
// Held weakly so the agent does not prolong a session: once the facade is gone, facade() gives
// null and configManager() does too.
std::weak_ptr<BizFacadeImp>& installedFacade() {
    static std::weak_ptr<BizFacadeImp> facade;
    return facade;
}
std::shared_ptr<BizFacadeImp> facade() {
    std::lock_guard lock(facadeMutex());
    return installedFacade().lock();
}

std::shared_ptr<ZuBMConfigManager> configManager() {
    auto imp = facade();
    auto server = imp ? imp->zuServerManager() : nullptr;
    auto context = server ? server->loginUserContext() : nullptr;
    return context ? context->configManager() : nullptr;
}

int64_t signedInUserId(const nlohmann::json& params) {
    auto imp = facade();
    auto server = imp ? imp->zuServerManager() : nullptr;
    if (auto user = server ? server->loginUser() : nullptr) {
        return user->uid();
    }
    const auto uid = params.find("uid");
    return uid != params.end() && uid->is_number_integer() ? uid->get<int64_t>() : 0;
}

// Takes the id as a number or as text: 42 and "42" both give 42. Text that does not start with a
// number, or is out of range, makes stoll throw and gives 0, like a missing key.
int64_t traceIdOf(const nlohmann::json& params) {
    const auto found = params.find("trace_id");
    if (found == params.end())
        return 0;
    if (found->is_number_integer())
        return found->get<int64_t>();
    if (found->is_string()) {
        try {
            return std::stoll(found->get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

// Matches a part of the name in any letter case, so "accessToken" is caught by "token".
bool isSecretKey(const std::string& key) {
    std::string lower;
    for (char c : key)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("sign") != std::string::npos || lower.find("token") != std::string::npos ||
           lower.find("secret") != std::string::npos || lower.find("key") != std::string::npos;
}

// The utility manager is asked first and the config manager only when there is none; with neither,
// the record stays.
void deleteRecord(int64_t traceId) {
    auto imp = facade();
    auto utility = std::dynamic_pointer_cast<UtilityManager>(imp ? imp->utilityManager() : nullptr);
    if (utility) {
        (void)utility->deleteLogFileValueByTraceId(traceId);
    } else if (auto config = configManager()) {
        (void)config->deleteLogFileByTraceId(traceId);
    }
}

// A success as the JSON reply reading has it: 2xx and a JSON body of a JSON content type.
bool isJsonSuccess(const URLResponsePtr& response, const std::any& body) {
    if (!response || response->statusCode() < 200 || response->statusCode() > 299) {
        return false;
    }
    std::string type = response->valueForHTTPHeaderField("Content-Type").value_or("");
    // Cuts the parameters off the type: "application/json; charset=utf-8" compares as
    // "application/json". Without a semicolon, find gives npos and the whole text stays.
    type = type.substr(0, type.find(';'));
    if (type != "application/json" && type != "text/json" && type != "text/javascript") {
        return false;
    }
    // The pointer form of any_cast gives null for another type instead of throwing, so an empty or
    // different result is simply no success.
    const auto* bytes = std::any_cast<BytesPtr>(&body);
    if (!bytes || !*bytes) {
        return false;
    }
    return !JsonReader::read(
                std::string_view(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size()))
                .is_discarded();
}

void send(const std::string& zipPath, const std::string& dstUrl, const std::string& body,
          int64_t traceId) {
    auto request = std::make_shared<URLRequest>(dstUrl);
    request->setHTTPMethod("POST");
    (void)request->setValue(std::string("application/octet-stream"), "Content-Type");
    request->setHTTPBody(Bytes(body.begin(), body.end()));
    URLResponsePtr response;
    std::any result;
    // An exception caught here leaves response null, which counts as a failed send below and keeps
    // the archive and its record.
    try {
        auto wrapper =
            HttpHelper::sendRequest(request, std::make_shared<HttpResponseMemoryParser>(), nullptr);
        response = wrapper ? wrapper->httpResponse() : nullptr;
        result = wrapper ? wrapper->resultData() : std::any();
    } catch (const Exception& e) {
        LogHelper::logWithLevelAndFormat(1, "uploadZipLogFilePath: %s", e.name().c_str());
    } catch (const std::exception& e) {
        LogHelper::logWithLevelAndFormat(1, "uploadZipLogFilePath: %s", e.what());
    }
    const bool success = isJsonSuccess(response, result);
    // isJsonSuccess() accepts the whole 2xx range, but deleting needs exactly 200: a 201 with JSON
    // keeps both.
    if (success && response->statusCode() == 200) {
        LogHelper::logWithLevel(1, "---上传 zip file -----------------------成功");
        std::error_code ignored;
        // The archive goes before the record. If the process stops in between, the record left
        // over is cleared at the next send, which finds no archive.
        std::filesystem::remove(zipPath, ignored);
        deleteRecord(traceId);
        return;
    }
    // Anything but a 200: the archive and its record stay for a later send.
    if (!response || response->statusCode() != 200) {
        LogHelper::logWithLevel(1, "---上传 zip file -----------------------失败");
    }
}

}  // namespace

void LogHeplerAgent::install(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) {
    {
        std::lock_guard lock(facadeMutex());
        installedFacade() = bizFacadeImp;
    }
    // The facade is in place before the hooks are set, since a hook looks it up as soon as it is
    // called.
    LogUploadAgentHooks::setUploadZipLogFile(
        [](const std::string& zipPath, const std::string& dstUrl, const nlohmann::json& params) {
            uploadZipLogFilePath(zipPath, dstUrl, params);
        });
    LogUploadAgentHooks::setUploadPendingZipFiles([] { upLoadZipFilesWhenLogInAfter(); });
}

// Undoes install() in reverse, hooks first. An upload already queued is not cancelled here;
// without a facade its deleteRecord() finds no manager and changes nothing.
void LogHeplerAgent::uninstall() {
    LogUploadAgentHooks::setUploadZipLogFile(nullptr);
    LogUploadAgentHooks::setUploadPendingZipFiles(nullptr);
    std::lock_guard lock(facadeMutex());
    installedFacade().reset();
}

std::shared_ptr<OperationQueue> LogHeplerAgent::manager() {
    static const std::shared_ptr<OperationQueue> queue =
        OperationQueue::create("LogHeplerAgent", 1);
    return queue;
}

std::string LogHeplerAgent::paramsForLog(const nlohmann::json& params) {
    if (!params.is_object()) {
        return params.dump();
    }
    // The masking works on a copy; the caller's parameters are still sent and stored whole.
    nlohmann::json shown = params;
    for (auto& [key, value] : shown.items()) {
        if (isSecretKey(key))
            value = "<redacted>";
    }
    return shown.dump();
}

// The 4 is the indent width: the body starts with the JSON spread over several lines, and the
// archive's bytes follow the "&" unencoded.
std::string LogHeplerAgent::requestBody(const nlohmann::json& params, const std::string& archive) {
    return params.dump(4) + "&" + archive;
}

void LogHeplerAgent::uploadZipLogFilePath(const std::string& zipPath, const std::string& dstUrl,
                                          const nlohmann::json& params) {
    LogHelper::logWithLevelAndFormat(1, "uploadZipLogFilePath 上传参数为 ： %s",
                                     paramsForLog(params).c_str());
    if (params.is_null() || (params.is_object() && params.empty())) {
        LogHelper::logWithLevel(1, "uploadZipLogFilePath 上传参数为空 ");
        return;
    }
    const int64_t traceId = traceIdOf(params);
    std::string archive;
    {
        std::ifstream in(zipPath, std::ios::binary);
        if (in) {
            std::ostringstream bytes;
            bytes << in.rdbuf();
            archive = bytes.str();
        }
    }
    // A file that cannot be opened reads as empty too. Its record is dropped, so later sign-ins do
    // not try it again.
    if (archive.empty()) {
        LogHelper::logWithLevel(1, "----压缩的日志文件已经不存在----");
        deleteRecord(traceId);
        return;
    }
    // Pending until answered with 200, so a later sign-in can send it again.
    if (auto config = configManager()) {
        (void)config->updateLogFileByCharId(UserId(signedInUserId(params)), traceId, zipPath,
                                            dstUrl, params.dump());
    }
    // The operation carries the whole body, so the file is not read again when its turn in the
    // queue comes.
    std::string body = requestBody(params, archive);
    manager()->addOperation([zipPath, dstUrl, body = std::move(body), traceId] {
        send(zipPath, dstUrl, body, traceId);
    });
}

// Needs a signed-in context for its store; without one, or when the records cannot be read,
// nothing is sent.
void LogHeplerAgent::upLoadZipFilesWhenLogInAfter() {
    auto config = configManager();
    if (!config) {
        return;
    }
    auto records = config->getLogFileValue();
    if (!records.ok()) {
        return;
    }
    for (const auto& record : *records) {
        LogHelper::logWithLevelAndFormat(1, "登陆5分钟后 查看 要上传的文件: trace %lld",
                                         static_cast<long long>(record.value("traceId", 0LL)));
        const std::string detail = record.value("detail", "");
        const std::string path = record.value("filepath", "");
        const std::string url = record.value("url", "");
        const auto params = JsonReader::read(detail);
        if (params.is_discarded() || !params.is_object() || params.empty() || path.empty() ||
            url.empty()) {
            return;
        }
        LogHelper::logWithLevelAndFormat(1, "登陆5分钟后 查看 要上传的文件path: %s url ",
                                         path.c_str());
        uploadZipLogFilePath(path, url, params);
    }
}

}  // namespace quenda
