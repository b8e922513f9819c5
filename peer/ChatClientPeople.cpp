#include "peer/ChatClientPeople.h"

#include <vector>

#include "model/messaging/ZuBMMessageService.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSContactModule.h"
#include "model/protocol/ZUIMSEvent.h"
#include "model/protocol/ZUIMSFriendModule.h"

namespace quenda::peer {

namespace {

std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

class FriendRequestWatcher : public ZUIMSObserver {
  public:
    FriendRequestWatcher(std::weak_ptr<ZuBMMessageService> service, SayLine say)
        : service_(std::move(service)), say_(std::move(say)) {}
    void onServerEvent(const ZUIMSEventPtr& event) override {
        if (event->module() == "friend" && event->function() == "add_notify") {
            const auto* notice = std::any_cast<std::shared_ptr<ZuIMSAddNotifyResult>>(&event->data());
            if (notice != nullptr && *notice)
                say_("friendrequest " + std::to_string((*notice)->imid) + " " +
                     oneLine((*notice)->requestNote.value_or("")));
        }
        if (auto service = service_.lock())
            service->handleServerEvent(*event);
    }

  private:
    std::weak_ptr<ZuBMMessageService> service_;
    SayLine say_;
};

}  // namespace

std::shared_ptr<ZUIMSObserver> friendRequestWatcher(std::weak_ptr<ZuBMMessageService> service,
                                                    SayLine say) {
    return std::make_shared<FriendRequestWatcher>(std::move(service), std::move(say));
}

void queryPerson(ZUIMSClient& client, int64_t uid, SayLine say) {
    auto module = std::dynamic_pointer_cast<ZUIMSContactModule>(client.moduleNamed("contact"));
    if (!module) {
        say("person-failed " + std::to_string(uid) + " -1");
        return;
    }
    ZUIMSConQueryObject param;
    param.uids = std::vector<int64_t>{uid};
    param.timestamps = std::vector<int64_t>{0};
    module->contactQureyWithParam(
        param, Completion<std::shared_ptr<ZuIMSContactResponse>>(
                   [uid, say](std::shared_ptr<ZuIMSContactResponse> reply, ErrorPtr error) {
                       if (error || !reply || reply->ackCode != 200 || !reply->data ||
                           reply->data->empty() || !reply->data->front()) {
                           const int64_t code = error ? error->code : reply ? reply->ackCode : -1;
                           say("person-failed " + std::to_string(uid) + " " + std::to_string(code));
                           return;
                       }
                       say("person " + std::to_string(uid) + " " +
                           oneLine(reply->data->front()->nickname.value_or("")));
                   }));
}

}  // namespace quenda::peer
