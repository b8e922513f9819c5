/*
 * Finds the server for an image or voice transfer, runs image transfers on it and asks for speech
 * recognition. An upload or download first looks up a server, then builds a task from its host,
 * port and token and passes it to the installed runner, so the runner has to be set before
 * transfers can succeed. A download also records a host that failed, and later downloads use that
 * record to ask for another one. That record, the runner and the progress delegate are shared
 * state under mutex_, which is released before callbacks run.
 */
#include "model/protocol/ZUIMSMediaServerModules.h"

#include "model/protocol/PacketXml.h"
#include "model/protocol/ReplyHandler.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda {

namespace {

// How often a download looks for another server than the one that failed before.
constexpr int kMaxHostRetries = 9;

// Errors raised here carry code -1, which differs from kImageDownloadFailedCode, so a local
// failure such as a missing runner does not mark a host as failed.
ErrorPtr transferError(const std::string& why) {
    return makeError(kLibraryErrorDomain, -1, why);
}

}  // namespace

// Nothing is changed when the content is too short. Worked example: token bytes 01 02 00 00 give 1
// + 2 * 256 = 513, and port bytes 1F 90 give 0x1F90 = 8080.
bool ZuIMSMediaSvr::readContent(const std::vector<uint8_t>& c) {
    if (c.size() < 12) {
        return false;
    }
    // The bytes are widened to uint32_t before the shift; as plain ints, a fourth byte of 0x80 or
    // more would be shifted into the sign bit.
    token =
        uint32_t{c[0]} | (uint32_t{c[1]} << 8) | (uint32_t{c[2]} << 16) | (uint32_t{c[3]} << 24);
    host = std::to_string(c[4]) + "." + std::to_string(c[5]) + "." + std::to_string(c[6]) + "." +
           std::to_string(c[7]);
    port = static_cast<uint16_t>((c[8] << 8) | c[9]);
    return true;
}

void lookUpMediaServer(ZUIMSClient& client, const char* cmd,
                       Completion<std::shared_ptr<ZuIMSMediaSvr>> result) {
    auto packet = std::make_shared<ZUIMSPacket>();
    packet->addCmdLine(cmd, client.getNextSeq(), false, 1);
    packet->addLonglongHeader("from", client.getCurrentUserID());
    packet->endHeader();
    client.sendPacket(
        packet, replyHandler(std::move(result), [](const ZUIMSPacket& reply) {
            auto server = std::make_shared<ZuIMSMediaSvr>();
            server->ackCode = reply.getResponseCode();
            // An empty content is not an error at this point: host just stays unset, and
            // uploadImage and downloadImage test for that before they use the server.
            if (!reply.getContent().empty() && !server->readContent(reply.getContent())) {
                // A content too short to name a server is a failed look-up.
                server->error = replyBodyError("imageSvrWithResult", "content too short.");
            }
            return server;
        }));
}

// ---- Image server ------------------------------------------------------------------------

ZUIMSImageSvrModule::ZUIMSImageSvrModule(std::weak_ptr<ZUIMSClient> client)
    : ZUIMSMoudle(std::move(client)), queue_(DispatchQueue::create("image_transfer_queue")) {}

void ZUIMSImageSvrModule::imageSvrWithResult(Completion<std::shared_ptr<ZuIMSImageSvr>> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    lookUpMediaServer(*client, "IMAGESVR", std::move(result));
}

void ZUIMSImageSvrModule::setTaskRunner(ImageTaskRunner runner) {
    std::lock_guard lock(mutex_);
    runner_ = std::move(runner);
}

void ZUIMSImageSvrModule::setProgressDelegate(
    std::function<void(float, const std::string&)> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// Returns a copy, so the caller can use it after the lock is gone. It takes mutex_, which is not
// recursive, so it must not be called with that mutex held.
std::optional<std::string> ZUIMSImageSvrModule::lastFailedHost() const {
    std::lock_guard lock(mutex_);
    return lastFailedHost_;
}

void ZUIMSImageSvrModule::uploadImage(const std::vector<uint8_t>& image, int32_t type,
                                      const std::string& tag,
                                      Completion<std::vector<uint8_t>> callback) {
    if (image.empty()) {
        callback.fail(transferError("uploadImage: no image"));
        return;
    }
    // The reply arrives later, perhaps after the client is gone, so the callback holds the client
    // weakly and locks it again before it touches this module.
    std::weak_ptr<ZUIMSClient> weak = client_;
    imageSvrWithResult(Completion<std::shared_ptr<ZuIMSImageSvr>>(
        [this, weak, callback = std::move(callback), image, type, tag](
            std::shared_ptr<ZuIMSImageSvr> server, ErrorPtr error) mutable {
            // The look-up's own error is passed on when there is one; the general text is used
            // only when the reply brought no host.
            if (error || !server || !server->host) {
                callback.fail(error ? error : transferError("uploadImage: no image server"));
                return;
            }
            const auto alive = weak.lock();
            if (!alive) {
                callback.fail(transferError("uploadImage: client gone"));
                return;
            }
            // For type 3 the task type is 6 here and 7 for a download, so the lowest bit tells the
            // direction.
            KRZuImageTask task{*server->host, server->port, server->token,
                               tag,           image,        getUploadTaskTypeByImageType(type)};
            assignImageReqTask(task, std::move(callback));
        }));
}

// The count parameter is the number of look-ups already repeated for this download; outside
// callers leave it at 0.
void ZUIMSImageSvrModule::downloadImage(const std::string& md5, int32_t type,
                                        const std::string& tag,
                                        Completion<std::vector<uint8_t>> callback, int count) {
    if (md5.empty()) {
        callback.fail(transferError("downloadImage: no MD5"));
        return;
    }
    std::weak_ptr<ZUIMSClient> weak = client_;
    imageSvrWithResult(Completion<std::shared_ptr<ZuIMSImageSvr>>(
        [this, weak, callback = std::move(callback), md5, type, tag, count](
            std::shared_ptr<ZuIMSImageSvr> server, ErrorPtr error) mutable {
            if (error || !server || !server->host) {
                callback.fail(error ? error : transferError("downloadImage: no image server"));
                return;
            }
            const auto alive = weak.lock();
            if (!alive) {
                callback.fail(transferError("downloadImage: client gone"));
                return;
            }
            // An unset lastFailedHost never matches, since host is known to be set here. Counts 0
            // to 9 look again; at count 10 the host is used even if it is the failed one, so the
            // download cannot loop for ever.
            if (server->host == lastFailedHost() && count <= kMaxHostRetries) {
                LogHelper::logWithLevel(
                    1, "Imagesvr returns a failed host, try to retrieve another host.");
                downloadImage(md5, type, tag, std::move(callback), count + 1);
                return;
            }
            KRZuImageTask task{*server->host,
                               server->port,
                               server->token,
                               tag,
                               std::vector<uint8_t>(md5.begin(), md5.end()),
                               getDownloadTaskTypeByImageType(type)};
            const std::string host = task.host;
            // The caller's completion is wrapped so that the outcome can update lastFailedHost_
            // before it is passed on.
            assignImageReqTask(
                task, Completion<std::vector<uint8_t>>(
                          [this, weak, callback = std::move(callback), host](
                              std::vector<uint8_t> data, ErrorPtr failure) mutable {
                              // The lock ends with this block, before the callback runs, so a
                              // callback may start another download, which takes mutex_ again.
                              if (const auto owner = weak.lock()) {
                                  std::lock_guard lock(mutex_);
                                  // Only the host-failed code marks a host. A success clears the
                                  // mark only if it came from the marked host; other failures
                                  // leave it as it is.
                                  if (failure && failure->code == kImageDownloadFailedCode) {
                                      lastFailedHost_ = host;
                                  } else if (!failure && lastFailedHost_ == host) {
                                      lastFailedHost_.reset();
                                  }
                              }
                              // Reached even when the client is gone: only the bookkeeping is
                              // skipped, not the caller's result.
                              callback(std::move(data), std::move(failure));
                          }));
        }));
}

// Copies the runner and delegate under the lock and calls them outside it, so a runner that
// completes at once can re-enter the module without a deadlock. A delegate set later does not
// affect a transfer already started.
void ZUIMSImageSvrModule::assignImageReqTask(const KRZuImageTask& task,
                                             Completion<std::vector<uint8_t>> callback) {
    ImageTaskRunner runner;
    std::function<void(float, const std::string&)> delegate;
    {
        std::lock_guard lock(mutex_);
        runner = runner_;
        delegate = delegate_;
    }
    if (!runner) {
        callback.fail(transferError("no image transfer worker"));
        return;
    }
    // The progress callback may outlive the task reference, so it keeps its own copy of the tag.
    const std::string tag = task.tag;
    runner(
        task, queue_,
        [delegate, tag](float progress) {
            if (delegate) {
                delegate(progress, tag);
            }
        },
        std::move(callback));
}

// ---- Voice server ------------------------------------------------------------------------

void ZUIMSVoiceSvrModule::voiceSvrWithResult(Completion<std::shared_ptr<ZuIMSVoiceSvr>> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    lookUpMediaServer(*client, "VOICESVR", std::move(result));
}

// The code, md5 and fid are filled before the body is parsed, so a reply with a bad body still
// tells which recording it belongs to.
std::shared_ptr<ZUIMSVoiceRecogResponseObject> ZUIMSVoiceSvrModule::recognitionResult(
    const ZUIMSPacket& reply) {
    auto result = std::make_shared<ZUIMSVoiceRecogResponseObject>();
    result->ackCode = reply.getResponseCode();
    result->md5 = reply.getStringHeader("md5", "");
    result->fid = reply.getStringHeader("fid", "");
    // The document owns the nodes that root points into, so it has to live until the last
    // attribute is read.
    pugi::xml_document document;
    const pugi::xml_node root = PacketXml::parseBody(document, reply.getTextContent());
    if (!root) {
        result->error = replyBodyError("messageVoiceRecognizeWithParam", "parse xml failed.");
        return result;
    }
    result->asrResult = PacketXml::attributeStringValue(root, "result");
    return result;
}

void ZUIMSVoiceSvrModule::messageVoiceRecognizeWithParam(
    ZUIMSVoiceRecogRequestObject& param,
    Completion<std::shared_ptr<ZUIMSVoiceRecogResponseObject>> result) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    auto packet = param.toPacketWithSeq(client->getNextSeq(), client->getCurrentUserID());
    // The request's constructor maps no fields for these two, so they are added by hand.
    packet->addHeader("md5", param.md5);
    packet->addHeader("fid", param.fid);
    client->sendPacket(packet, replyHandler(std::move(result), [](const ZUIMSPacket& reply) {
                           return recognitionResult(reply);
                       }));
}

}  // namespace quenda
