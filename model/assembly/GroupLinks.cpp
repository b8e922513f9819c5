// The group and topic managers' links: the user's store, persons and staff, the message
// service for their notices' messages, the corporate service's signed requests (groups) and the
// contact model's topic operations (topics).
#include "model/assembly/LinkHelpers.h"
#include "model/assembly/SubsystemWiring.h"
#include "model/entity/ZuBMTopicInfo.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/groups/TopicServiceAgent.h"
#include "model/messaging/ZuBMMessageService.h"
#include "model/persons/PersonManager.h"
#include "model/persons/ZuBMContactManager.h"
#include "model/protocol/ZUIMSContactModule.h"
#include "model/protocol/ZUIMSTopicModule.h"
#include "model/session/ZuBMContext.h"
#include "model/staff/StaffManager.h"
#include "platform/foundation/Exception.h"
#include "runtime/log/LogHelper.h"

namespace quenda::assembly {

namespace {

// The group and topic managers' persons come from the person manager, their staff from the
// staff directory.
GroupPersonSource groupPersonSource(std::weak_ptr<PersonManager> weakPersons,
                                    std::weak_ptr<StaffManager> weakStaff) {
    GroupPersonSource source;
    source.cachedPerson = [weakPersons](int64_t uid) -> std::shared_ptr<ZuBMPerson> {
        auto persons = weakPersons.lock();
        return persons ? persons->getCachedPersonById(UserId(uid)) : nullptr;
    };
    source.personById = [weakPersons](int64_t uid) -> std::shared_ptr<ZuBMPerson> {
        auto persons = weakPersons.lock();
        if (!persons)
            return nullptr;
        try {
            return persons->getPersonById(UserId(uid));
        } catch (const Exception& e) {
            // A person the server cannot give is left out.
            LogHelper::logException(e);
            return nullptr;
        }
    };
    source.retrievePersons = [weakPersons](const std::vector<int64_t>& ids,
                                           const std::vector<int64_t>& timestamps) {
        if (auto persons = weakPersons.lock()) {
            persons->retrieveAndCachePersons(strongIds<UserId>(ids),
                                             timestamps.empty()
                                                 ? std::nullopt
                                                 : std::optional<std::vector<int64_t>>(timestamps));
        }
    };
    source.loadStaff = [weakStaff](const std::vector<int64_t>& ids) {
        if (auto staff = weakStaff.lock())
            staff->loadStaffWithstaffsInfo(strongIds<UserId>(ids));
    };
    return source;
}

// The topics' rename, member and quit operations go to the signed-in user's contact model.
TopicContactOperations topicContactOperations(std::weak_ptr<ZuServerManager> weak) {
    auto contacts = [weak]() -> std::shared_ptr<ZuBMContactManager> {
        auto s = weak.lock();
        auto context = s ? s->loginUserContext() : nullptr;
        return context ? std::dynamic_pointer_cast<ZuBMContactManager>(
                             context->manager("ZuBMContactManager"))
                       : nullptr;
    };
    auto missing = [](TopicContactOperations::Done done) {
        if (done)
            done(makeError(kLibraryErrorDomain, -1, "no contact model"));
    };
    // A caller that wants no answer gives an empty completion; the contact model calls its own.
    auto orNothing = [](TopicContactOperations::Done done) {
        return done ? std::move(done) : TopicContactOperations::Done([](ErrorPtr) {});
    };
    TopicContactOperations ops;
    ops.modifyTopic = [=](const ZuBMTopicInfo& topic, TopicContactOperations::Done done) {
        auto manager = contacts();
        manager ? manager->modifyTopic(topic, orNothing(std::move(done)))
                : missing(std::move(done));
    };
    ops.addMembers = [=](const std::vector<ZuIMSTopicMemberObject>& members, int64_t topicId,
                         TopicContactOperations::Done done) {
        auto manager = contacts();
        if (!manager) {
            missing(std::move(done));
            return;
        }
        manager->addMembers(members, TopicId(topicId),
                            Completion<std::vector<ZuIMSTopicMemberObject>>(
                                [done = std::move(done)](std::vector<ZuIMSTopicMemberObject>,
                                                         ErrorPtr error) mutable {
                                    if (done)
                                        done(std::move(error));
                                }));
    };
    ops.deleteMembers = [=](const std::vector<int64_t>& memberIds, int64_t topicId,
                            TopicContactOperations::Done done) {
        auto manager = contacts();
        manager ? manager->deleteMembers(strongIds<UserId>(memberIds), TopicId(topicId),
                                         orNothing(std::move(done)))
                : missing(std::move(done));
    };
    ops.quitTopic = [=](int64_t topicId, TopicContactOperations::Done done) {
        auto manager = contacts();
        manager ? manager->quitToipic(TopicId(topicId), orNothing(std::move(done)))
                : missing(std::move(done));
    };
    return ops;
}

// What groups and topics both take: the user's store, the session's entities, the user's id,
// persons and staff, the message services, and the sink of their notices' messages.
template <class Manager>
void linkGroupsOrTopics(Manager& manager, const SessionWiring& wiring) {
    std::weak_ptr<PersonManager> weakPersons =
        managerOf<PersonManager>(wiring.facade, "PersonManager");
    std::weak_ptr<StaffManager> weakStaff = managerOf<StaffManager>(wiring.facade, "StaffManager");
    manager.setPorchSource(wiring.porch);
    manager.setEntityServices(wiring.entities);
    manager.setCurrentUserIdSource(wiring.currentUserId);
    manager.setPersonSource(groupPersonSource(weakPersons, weakStaff));
    manager.setMessageServices(wiring.server->messageServices());
    manager.setMessageSink(otherMessageSink(wiring.weakServer));
}

}  // namespace

void wireGroups(const SessionWiring& wiring) {
    // Groups also renew the web passport and sign the corporate service's requests.
    if (auto groups = managerOf<GroupManager>(wiring.facade, "GroupManager")) {
        linkGroupsOrTopics(*groups, wiring);
        groups->setPassportRenewal(passportRenewal(wiring.weakServer));
        groups->setURLSigner(wiring.signURL);
    }
}

void wireTopics(const SessionWiring& wiring) {
    const auto& weakServer = wiring.weakServer;
    auto topics = managerOf<TopicManager>(wiring.facade, "TopicManager");
    std::weak_ptr<TopicManager> weakTopics = topics;
    std::weak_ptr<PersonManager> weakPersons =
        managerOf<PersonManager>(wiring.facade, "PersonManager");
    if (topics) {
        linkGroupsOrTopics(*topics, wiring);
        topics->setContactOperations(topicContactOperations(weakServer));
        topics->setLoginIdSource([weakServer]() -> std::string {
            auto s = weakServer.lock();
            auto user = s ? s->loginUser() : nullptr;
            return user ? user->userName().value_or("") : std::string();
        });
        // A new topic's members go out as friends (cached with relation 2) or as colleagues of
        // the signed-in user's corporation.
        topics->serviceAgent().setPersonLookup(
            [weakPersons](int64_t uid) -> std::shared_ptr<ZuBMPerson> {
                auto persons = weakPersons.lock();
                return persons ? persons->getCachedPersonById(UserId(uid)) : nullptr;
            });
        topics->serviceAgent().setCorpIdSource([weakServer]() -> int64_t {
            auto s = weakServer.lock();
            auto user = s ? s->loginUser() : nullptr;
            return user ? user->corp_id() : 0;
        });
        // Topics the message service meets (a message of a topic the user was added to) are
        // taken in by the topic manager.
        if (auto service = messageServiceOf(weakServer)) {
            ZuBMMessageService::TopicHooks hooks;
            hooks.isLatestTopic = [weakTopics](int64_t topicId) {
                auto topics = weakTopics.lock();
                return topics && topics->isTopicInLatestList(TopicId(topicId));
            };
            hooks.handleTopicAdd = [weakTopics](int64_t topicId) {
                if (auto topics = weakTopics.lock())
                    topics->handleTopicAdd(topicId);
            };
            service->setTopicHooks(std::move(hooks));
        }
    }
}

}  // namespace quenda::assembly
