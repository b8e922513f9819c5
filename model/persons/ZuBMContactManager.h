#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/entity/DetailPersonParam.h"
#include "model/persons/PersonServiceAgents.h"
#include "runtime/base/Ids.h"
#include "model/session/BaseManager.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Dictionary.h"
#include "platform/foundation/UniqueFunction.h"

namespace quenda {

class ZuBMContactFriendDelegate;
class ZuBMContactTopicDelegate;
class ZuBMDTOContext;
class ZuBMDTOMember;
class ZuBMDTOPerson;
class ZuBMDTOTopic;
class ZuBMDbPorch;
class ZuBMFriendRefreshHandler;
class ZuBMLocal;
class ZuBMMateModel;
class ZuBMNotify;
class ZuBMObject;
class ZuBMRefreshMechanism;
class ZuBMRemote;
class ZuBMTopicInfo;
class ZuBMTeamModel;
class ZuBMBlockModel;
class ZuBMPersonModel;
class ZuBMTopicModel;
struct ObjectResult;
struct ZuBMDTOSmartTopic;
struct ZuIMSTopicMemberObject;

// What the contact model is built on: the signed-in user's store, id and refresh mechanism.
struct ContactModelSources {
    std::shared_ptr<ZuBMDbPorch> porch;
    std::shared_ptr<ZuBMRefreshMechanism> mechanism;
    int64_t selfId = 0;
    // Runs work after a delay (the friend refresh handler's gathering window); absent: a timer
    // of the process.
    std::function<void(std::chrono::nanoseconds, std::function<void()>)> scheduler;
    // This device's binding for staff details (device id, the last saved account's token);
    // absent: persons' details are asked without staff data.
    std::function<std::optional<ZuBMStaffBinding>()> staffBinding;
};

// The per-user contact manager, the root of the contact model. What the application reaches of
// it is the friend type query: how a person who is no validated friend relates to the user (1:
// may be written to). Once built (buildContactModel) it also holds the model's friend and topic
// sides; their operations run on the manager's queue and answer every callback once.
class ZuBMContactManager : public ZuBMBaseManager,
                           public std::enable_shared_from_this<ZuBMContactManager> {
  public:
    using FriendTypeCallback = Completion<std::optional<int32_t>>;
    using Person = std::shared_ptr<ZuBMDTOPerson>;
    using Persons = std::vector<Person>;
    using Topic = std::shared_ptr<ZuBMDTOTopic>;
    using Topics = std::vector<Topic>;
    using Mates = std::vector<std::shared_ptr<ZuBMDTOMember>>;
    using Objects = std::vector<std::shared_ptr<ZuBMObject>>;

    explicit ZuBMContactManager(ClientSource client);
    ~ZuBMContactManager() override;

    // The friend type of the server's "friendee_relation": 2 -> 2, 3 -> 1, anything else 0.
    static int32_t friendeeRelation2QType(int32_t relation);
    // One contact query for the person's "friendee_relation". The callback gets (type, none)
    // for an answer with a record, (none, none) for another code or no record, and (none,
    // error) for a failure; it runs where the reply is delivered.
    void getFriendType(UserId uid, FriendTypeCallback callback);

    // --- the contact model ----------------------------------------------------------------------
    // Builds the models and the strategy objects they share; reads nothing.
    void buildContactModel(ContactModelSources sources);
    void setFriendDelegate(std::weak_ptr<ZuBMContactFriendDelegate> delegate);
    void setTopicDelegate(std::weak_ptr<ZuBMContactTopicDelegate> delegate);
    std::shared_ptr<ZuBMTeamModel> teamAbs() const;
    std::shared_ptr<ZuBMBlockModel> blockAbs() const;
    std::shared_ptr<ZuBMPersonModel> personAbs() const;
    std::shared_ptr<ZuBMTopicModel> topicAbs() const;
    std::shared_ptr<ZuBMMateModel> mateAbs() const;
    std::shared_ptr<ZuBMDTOContext> dtoContext() const;
    std::shared_ptr<ZuBMRefreshMechanism> mechanism() const;

    // --- friends --------------------------------------------------------------------------------
    // Every page of the friend list from the server, as one list; any failed page fails the
    // whole listing ("GetFriendListError").
    void friendGetFriendListWithCallback(Completion<Persons> callback);
    void getFriendListByTeamId(TeamId teamId, Completion<Persons> callback);
    // The stored person at once (and a background refresh), or, when none is stored or a
    // refresh is asked for, the person from the server.
    void getPersonByImID(UserId imid, bool refresh, Completion<Person> callback);
    void updatePerson(UserId imid, const Dictionary& change, Completion<void> callback = {});
    void notifyAddFriendWithImID(UserId imid);
    void notifyAddFriendWithImIDAndValidate(UserId imid, bool validated);
    void notifyRemoveFriendWithImID(UserId imid);
    void loadFriendFromNet(UserId imid, bool refresh, Completion<Person> callback);

    // --- topics ---------------------------------------------------------------------------------
    struct TopicRefreshAll {
        Topics result;
        std::optional<Objects> added;
        std::optional<Objects> removed;
    };
    static constexpr uint64_t kLatestTopicCount = 100;

    // The stored topics whose name matches the keyword, best match first.
    void searchLocalTopicByKeyword(const std::string& keyword,
                                   Completion<std::vector<ZuBMDTOSmartTopic>> callback);
    // The staged refresh: the id list, the latest topics, then the rest; answers the latest.
    void getTopicListWithRefresh(bool refresh, Completion<Topics> callback);
    void getTopicListWithRefresh(bool refresh, uint64_t latest, Completion<Topics> callback);
    void refreshAllTopic(Completion<TopicRefreshAll> callback);
    void refreshLatestTopic(bool refresh, uint64_t latest, Completion<Topics> callback);
    void refreshOthers(const Topics& topics, const Topics& latest, Completion<void> callback);
    void getTopicByTID(TopicId topicId, bool refresh, Completion<Topic> callback);
    void addTopic(TopicId topicId, Completion<void> callback = {});
    void removeTopic(TopicId topicId, Completion<void> callback = {});
    void updateTopic(TopicId topicId, const std::optional<Dictionary>& change,
                     Completion<void> callback = {});
    // The topic's owner (none when the topic is not stored).
    void getOwnerID(TopicId topicId, Completion<std::optional<UserId>> callback);
    void getTopicMemberListWithTID(TopicId topicId, bool refresh, Completion<Mates> callback);
    void refreshMates(const Mates& held, const Topic& topic, Completion<Mates> callback);
    void addMembers(const std::vector<ZuIMSTopicMemberObject>& members, TopicId topicId,
                    Completion<std::vector<ZuIMSTopicMemberObject>> result);
    void deleteMembers(const std::vector<UserId>& memberIds, TopicId topicId,
                       Completion<void> callback);
    void quitToipic(TopicId topicId, Completion<void> callback);
    void modifyTopic(const ZuBMTopicInfo& topic, Completion<void> callback);

  private:
    struct Model;
    void onQueue(UniqueFunction<void()> work);
    // Refreshes the topic's members after an add or a delete, after any such refresh running.
    void refreshMatesAfterChange(const std::shared_ptr<Model>& model, int64_t topicId);
    std::shared_ptr<Model> model() const;

    ClientSource client_;
    std::shared_ptr<Model> model_;
};

}  // namespace quenda
