// The person manager's contact and friend notice handlers against the wire peer.
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "model/entity/FriendListEntry.h"
#include "model/entity/PersonDataProvider.h"
#include "model/entity/ZuBMPerson.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/message/ZuBMSysMessage.h"
#include "model/protocol/ZUIMSContactModule.h"
#include "model/protocol/ZUIMSUserModule.h"
#include "model/store/CharacterDAO.h"
#include "model/store/ZuBMDAOCharacter.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/EventPort.h"
#include "platform/foundation/DispatchQueue.h"
#include "tests/model/persons/PersonsTestSupport.h"
#include "tests/support/ResultTesting.h"

namespace quenda::test {
namespace {

constexpr int64_t kFriend = kBase + 1;
constexpr int64_t kOther = kBase + 2;

class PersonNoticesTest : public PersonsTest {
  protected:
    void SetUp() override {
        PersonsTest::SetUp();
        addPerson(kFriend);
        addPerson(kOther);
        social([](peer::SocialState& s) {
            s.users[kSelf].teams = {{4, "work"}};
            s.users[kSelf].friends = {{kFriend, 4, true, "mate"}};
            return 0;
        });
        manager_ = makeManager();
        auto links = manager_->links();
        links.addStaff = [this](const PersonPtr& person, std::function<void()> done) {
            staffAdded_.push_back(person ? person->uid() : 0);
            done();
        };
        links.getCacheStaffById = [](int64_t uid) {
            return uid == kFriend ? std::any(std::string("staff record")) : std::any();
        };
        links.removeStaff = [this](int64_t uid) { staffRemoved_.push_back(uid); };
        links.dispatchSysMessage = [this](const std::shared_ptr<ZuBMSysMessage>& m) {
            messages_.push_back(m);
        };
        manager_->setLinks(links);
        auto loaded = std::make_shared<Collected<int>>();
        links.loadStaffsAfterTeamlisted = [loaded] { loaded->add(1); };
        manager_->setLinks(links);
        manager_->loadSession();
        ASSERT_TRUE(loaded->waitFor(1));
        manager_->onPersonChanged()->addEventListener(
            Block_IEventListener::create([this](const EventObject&, const std::any& data) {
                events_.push_back(std::any_cast<Dictionary>(data));
            }));
    }

    size_t personQueries() { return sent("contact", "query").size(); }

    static std::string text(const Dictionary& d, const std::string& key) {
        const auto* v = dictionaryValue<std::string>(d, key);
        return v ? *v : "";
    }
    static int64_t number(const Dictionary& d, const std::string& key) {
        const auto* v = dictionaryValue<int64_t>(d, key);
        return v ? *v : -99;
    }

    std::shared_ptr<PersonManager> manager_;
    std::vector<Dictionary> events_;
    std::vector<int64_t> staffAdded_;
    std::vector<int64_t> staffRemoved_;
    std::vector<std::shared_ptr<ZuBMSysMessage>> messages_;
};

TEST_F(PersonNoticesTest, ContactNoticesPatchOrRefetch) {
    // The friend edits the nickname: the peer's notice reaches this client and names a field
    // that makes the manager fetch the person again.
    const size_t before = personQueries();
    social([](peer::SocialState& s) {
        s.persons[kFriend]["nickname"] = "Neo";
        return 0;
    });
    auto notice = std::make_shared<wire::ZuIMSContactResult>();
    notice->imid = kFriend;
    notice->nickname = "Neo";
    notice->changedProperties = {"nickname"};
    manager_->notify(notice);
    EXPECT_EQ(personQueries(), before + 1);
    EXPECT_EQ(manager_->getCachedPersonById(UserId(kFriend))->nickName(), "Neo");

    // A status change is applied to the cached person in place.
    auto status = std::make_shared<wire::ZuIMSContactResult>();
    status->imid = kFriend;
    status->status = 2;
    status->changedProperties = {"status"};
    manager_->notify(status);
    EXPECT_EQ(personQueries(), before + 1);
    EXPECT_EQ(manager_->getCachedPersonById(UserId(kFriend))->statusType(), 2);

    ASSERT_EQ(events_.size(), 2u);
    for (const auto& e : events_) {
        EXPECT_EQ(number(e, "personId"), kFriend);
        EXPECT_EQ(number(e, "teamId"), 4);
        EXPECT_EQ(text(e, "type"), "update");
    }
    EXPECT_EQ(*dictionaryValue<std::vector<std::string>>(events_[1], "changeField"),
              std::vector<std::string>{"status"});

    // A person the server does not know: no event.
    auto unknown = std::make_shared<wire::ZuIMSContactResult>();
    unknown->imid = kBase + 999;
    unknown->changedProperties = {"status"};
    manager_->notify(unknown);
    manager_->notify(nullptr);
    EXPECT_EQ(events_.size(), 2u);
}

// The friend goes offline while this client fetches the friend: the peer answered the fetch
// while the friend was still online, and its answer is taken after the offline notice. The
// notice stays: the friend is not shown online again.
TEST_F(PersonNoticesTest, AFetchAnsweredBeforeAPresenceNoticeDoesNotUndoIt) {
    social([](peer::SocialState& s) {
        s.persons[kFriend]["status"] = "1";
        return 0;
    });
    ASSERT_NE(manager_->loadPersonById(UserId(kFriend)), nullptr);
    ASSERT_EQ(manager_->getCachedPersonById(UserId(kFriend))->statusType(), 1);
    auto held = std::make_shared<Collected<std::function<void()>>>();
    social([held](peer::SocialState& s) {
        s.holdContactQuery = [held](std::function<void()> send) { held->add(std::move(send)); };
        return 0;
    });
    std::thread fetch([this] { manager_->loadPersonById(UserId(kFriend)); });
    if (!held->waitFor(1)) {  // answered with the friend online, not sent yet
        fetch.join();
        FAIL() << "the fetch never reached the peer";
    }
    social([](peer::SocialState& s) {
        s.persons[kFriend]["status"] = "5";
        s.holdContactQuery = nullptr;
        return 0;
    });
    auto offline = std::make_shared<wire::ZuIMSContactResult>();
    offline->imid = kFriend;
    offline->status = 5;
    offline->changedProperties = {"status"};
    manager_->notify(offline);
    EXPECT_EQ(manager_->getCachedPersonById(UserId(kFriend))->statusType(), 5);
    held->values()[0]();
    fetch.join();
    EXPECT_EQ(manager_->getCachedPersonById(UserId(kFriend))->statusType(), 5);

    // A fetch with no notice meanwhile takes the server's answer.
    ASSERT_NE(manager_->loadPersonById(UserId(kFriend)), nullptr);
    social([](peer::SocialState& s) {
        s.persons[kFriend]["status"] = "2";
        return 0;
    });
    ASSERT_NE(manager_->loadPersonById(UserId(kFriend)), nullptr);
    EXPECT_EQ(manager_->getCachedPersonById(UserId(kFriend))->statusType(), 2);
}

// The friend saves a new nickname while this client fetches the friend: the peer answered that
// fetch under the old nickname, and its answer is taken after the notice of the rename had the
// friend fetched again. The later fetch stands: the old nickname comes back neither in the cache
// nor in the store, and the earlier fetch's caller gets the friend as the later fetch left them.
TEST_F(PersonNoticesTest, AFetchAnsweredBeforeARenameDoesNotUndoIt) {
    ASSERT_NE(manager_->loadPersonById(UserId(kFriend)), nullptr);
    const std::string old = "p" + std::to_string(kFriend);
    ASSERT_EQ(manager_->getCachedPersonById(UserId(kFriend))->nickName(), old);
    auto held = std::make_shared<Collected<std::function<void()>>>();
    social([held](peer::SocialState& s) {
        s.holdContactQuery = [held](std::function<void()> send) { held->add(std::move(send)); };
        return 0;
    });
    PersonPtr earlier;
    std::thread fetch([this, &earlier] { earlier = manager_->loadPersonById(UserId(kFriend)); });
    if (!held->waitFor(1)) {  // answered under the old nickname, not sent yet
        fetch.join();
        FAIL() << "the fetch never reached the peer";
    }
    social([](peer::SocialState& s) {
        s.persons[kFriend]["nickname"] = "Neo";
        s.holdContactQuery = nullptr;
        return 0;
    });
    auto renamed = std::make_shared<wire::ZuIMSContactResult>();
    renamed->imid = kFriend;
    renamed->nickname = "Neo";
    renamed->changedProperties = {"nickname"};
    manager_->notify(renamed);
    EXPECT_EQ(manager_->getCachedPersonById(UserId(kFriend))->nickName(), "Neo");
    held->values()[0]();
    fetch.join();
    EXPECT_EQ(manager_->getCachedPersonById(UserId(kFriend))->nickName(), "Neo");
    ASSERT_NE(earlier, nullptr);
    EXPECT_EQ(earlier->nickName(), "Neo");
    manager_->managerQueue()->sync([] {});  // the fetches' saves
    const auto stored =
        valueOf(CharacterDAO(*porch_).getCharacter(kFriend, ZuBMCharacterType::Person));
    ASSERT_TRUE(stored);
    ZuBMPerson row;
    row.updateWithDAOCharacter(*stored);
    EXPECT_EQ(row.nickName(), "Neo");

    // A fetch asked after the rename takes the server's answer again.
    social([](peer::SocialState& s) {
        s.persons[kFriend]["nickname"] = "Trinity";
        return 0;
    });
    ASSERT_NE(manager_->loadPersonById(UserId(kFriend)), nullptr);
    EXPECT_EQ(manager_->getCachedPersonById(UserId(kFriend))->nickName(), "Trinity");
}

TEST_F(PersonNoticesTest, PeerPushesTheNicknameAndStatusOfAnEditedProfile) {
    ZuIMSUserSetRequest edit;
    edit.setNickname("Self Renamed");
    edit.setStatus(2, "busy");
    client_->userModule().userSetWithParam(
        edit, Completion<std::shared_ptr<ZUIMSResponseObject>>([](auto, ErrorPtr) {}));
    ASSERT_TRUE(observer_->events.waitFor(1));
    std::shared_ptr<wire::ZuIMSContactResult> pushed;
    ASSERT_TRUE(waitPeer([&] {
        for (const auto& e : observer_->events.values()) {
            if (e->module() == "contact" && e->function() == "notify") {
                pushed = std::any_cast<std::shared_ptr<wire::ZuIMSContactResult>>(e->data());
            }
        }
        return pushed != nullptr;
    }));
    EXPECT_EQ(pushed->imid, kSelf);
    EXPECT_EQ(pushed->nickname, "Self Renamed");
    EXPECT_EQ(pushed->status, 2);
    EXPECT_EQ(
        std::set<std::string>(pushed->changedProperties.begin(), pushed->changedProperties.end()),
        (std::set<std::string>{"nickname", "status"}));
}

TEST_F(PersonNoticesTest, FriendChangesOfTheThreeKinds) {
    using Item = ZuIMSFriendFriendChangeResult;
    ZuIMSFriendChangeNotifyResult notice;

    // Nothing to do for a notice of team changes only.
    notice.teamChange.emplace();
    manager_->processFriendChange(notice);
    EXPECT_TRUE(events_.empty());

    // Added, without a team and without a friend record yet: team -1.
    Item added;
    added.imid = kOther;
    added.change = 1;
    notice.friendChange = std::vector<Item>{added};
    manager_->friend_change(std::make_shared<ZuIMSFriendChangeNotifyResult>(notice));
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(text(events_[0], "type"), "add");
    EXPECT_EQ(number(events_[0], "personId"), kOther);
    EXPECT_EQ(number(events_[0], "teamId"), -1);
    EXPECT_EQ(staffAdded_, std::vector<int64_t>{kOther});

    // Updated in the same team: record and person change, the teams do not move.
    Item updated;
    updated.imid = kFriend;
    updated.change = 3;
    updated.teamID = 4;
    updated.validated = false;
    updated.monicker = "buddy";
    notice.friendChange = std::vector<Item>{updated};
    manager_->processFriendChange(notice);
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(text(events_[1], "type"), "update");
    EXPECT_EQ(number(events_[1], "teamId"), 4);
    EXPECT_EQ(number(events_[1], "oldTeamId"), 4);
    EXPECT_EQ(manager_->getFriendInfo(UserId(kFriend))->monicker, "buddy");
    EXPECT_EQ(manager_->getCachedPersonById(UserId(kFriend))->commentName(), "buddy");
    EXPECT_EQ(manager_->getCachedPersonById(UserId(kFriend))->relation(), 1);

    // Removed: the remark goes, the staff record travels with the event and leaves the cache.
    Item removed;
    removed.imid = kFriend;
    removed.change = 2;
    removed.teamID = 4;
    Item unknownKind;
    unknownKind.imid = kFriend;
    unknownKind.change = 9;
    notice.friendChange = std::vector<Item>{removed, unknownKind};
    manager_->processFriendChange(notice);
    ASSERT_EQ(events_.size(), 3u);
    EXPECT_EQ(text(events_[2], "type"), "remove");
    EXPECT_EQ(number(events_[2], "personId"), kFriend);
    EXPECT_EQ(std::any_cast<std::string>(events_[2].at("staff")), "staff record");
    EXPECT_EQ(staffRemoved_, std::vector<int64_t>{kFriend});
    EXPECT_EQ(manager_->getCachedPersonById(UserId(kFriend))->commentName().value_or(""), "");
}

TEST_F(PersonNoticesTest, FriendRequestsAndAnswersGoToTheNotifyBox) {
    auto request = std::make_shared<ZuIMSAddNotifyResult>();
    request->imid = kOther;
    request->requestNote = "hello";
    manager_->add_notify(request);
    auto refusal = std::make_shared<ZuIMSAddAckNotifyResult>();
    refusal->imid = kOther;
    refusal->agree = false;
    refusal->rejectReason = "no";
    manager_->ack_notify(refusal);
    manager_->add_notify(nullptr);

    ASSERT_EQ(messages_.size(), 2u);
    const auto& asked = *messages_[0];
    EXPECT_EQ(asked.chatType(), ZUBMChatType::FriendNotifyBox);
    EXPECT_EQ(asked.contentSys()->param()["needIdList"], nlohmann::json::array({kOther}));
    EXPECT_EQ(asked.contentSys()->ack, 0);
    EXPECT_EQ(asked.contentSys()->comment, "hello");
    const auto& refused = *messages_[1];
    EXPECT_EQ(refused.contentSys()->ack, 2);
    EXPECT_EQ(refused.boxStatus(), 0);
    EXPECT_EQ(refused.contentSys()->comment, "no");
}

}  // namespace
}  // namespace quenda::test
