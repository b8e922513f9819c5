#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quenda {

class BizFacadeImp;
class OperationQueue;

// Sends a zipped log archive to the destination a server command named. Uploads go one at a
// time, in the order they were started, on a queue of their own. The request is a POST of
// Content-Type "application/octet-stream" whose body is the upload parameters as
// pretty-printed JSON, "&", then the archive's bytes. A pending record of the upload is kept in
// the signed-in user's store until the destination answers 200 with JSON; only then are the
// archive and the record deleted, so an archive is never left without its record.
class LogHeplerAgent {
  public:
    LogHeplerAgent() = delete;

    // Installs the agent as the log service's upload hooks, for the session of that facade.
    static void install(const std::shared_ptr<BizFacadeImp>& bizFacadeImp);
    static void uninstall();

    static void uploadZipLogFilePath(const std::string& zipPath, const std::string& dstUrl,
                                     const nlohmann::json& params);
    // Sends again every pending record of the signed-in user.
    static void upLoadZipFilesWhenLogInAfter();

    // The shared upload queue (one at a time).
    static std::shared_ptr<OperationQueue> manager();
    // The parameters as logged: signatures and tokens are never written out.
    static std::string paramsForLog(const nlohmann::json& params);
    // The request body: the parameters' pretty-printed JSON, "&", the archive's bytes.
    static std::string requestBody(const nlohmann::json& params, const std::string& archive);
};

}  // namespace quenda
