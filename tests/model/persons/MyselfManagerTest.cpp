// The own profile against the wire peer's user family and a real store.
#include <nlohmann/json.hpp>

#include "model/entity/ZuBMUser.h"
#include "model/persons/ZuBMMyselfManager.h"
#include "model/persons/ZuBMRefreshMechanism.h"
#include "model/store/CharacterDAO.h"
#include "model/store/ConfigDAO.h"
#include "model/store/ZuBMDAOCharacter.h"
#include "peer/ProfileAnswers.h"
#include "platform/foundation/DispatchQueue.h"
#include "tests/model/persons/PersonsTestSupport.h"
#include "tests/support/ResultTesting.h"

namespace quenda::test {
namespace {

// Both arguments of one ProfileCallback kept together, so a test can check the profile and the
// error of the same answer; either may be null.
struct Profiled {
    ProfilePtr profile;
    ErrorPtr error;
};

// Keeps the profile of each refresh notice and drops its error, so the number of entries tells how
// often the manager reported a refresh.
class Delegate : public ZuBMMyselfManagerDelegate {
  public:
    void myselfManagerDidRefreshMySelf(ZuBMMyselfManager&, ProfilePtr profile, ErrorPtr) override {
        refreshed.add(profile);
    }
    Collected<ProfilePtr> refreshed;
};

// Runs a real manager and refresh mechanism for kSelf over the base fixture's client and store.
// Tests change the server's side with setProfile or refreshStaff, then compare the three places a
// result lands: the callback, the shared user object and the stored row.
class MyselfManagerTest : public PersonsTest {
  protected:
    // The base set-up comes first because the links copy client_ and porch_ from the fixture. Each
    // lambda captures a local copy rather than the fixture itself, and the manager reuses the
    // mechanism's link functions, so both work for the same user, client and store.
    void SetUp() override {
        PersonsTest::SetUp();
        user_->setUid(kSelf);
        RefreshMechanismLinks refresh;
        auto client = client_;
        refresh.client = [client] { return client; };
        auto porch = porch_;
        refresh.porch = [porch] { return porch; };
        refresh.userId = [] { return kSelf; };
        mechanism_ = std::make_shared<ZuBMRefreshMechanism>(refresh);
        MyselfManagerLinks links;
        links.client = refresh.client;
        links.porch = refresh.porch;
        links.userId = refresh.userId;
        auto user = user_;
        links.user = [user] { return user; };
        links.mechanism = mechanism_;
        manager_ = std::make_shared<ZuBMMyselfManager>(links);
        manager_->setDelegate(delegate_);
    }

    // Replaces the whole profile the peer holds for kSelf: a field left out of the map is gone,
    // not kept from an earlier call.
    void setProfile(std::map<std::string, std::string> profile) {
        peer_.withFamily<peer::PeerProfileState>([&](peer::PeerProfileState& s) {
            s.profiles[kSelf] = profile;
            return 0;
        });
    }

    // Takes the operation as a member pointer so that refreshCurrentUser and getCurrentUser share
    // one waiting path. The callback owns a share of the collector, so an answer that comes after
    // the wait has given up still has somewhere to go.
    Profiled ask(void (ZuBMMyselfManager::*operation)(ProfileCallback)) {
        auto done = std::make_shared<Collected<Profiled>>();
        ((*manager_).*operation)([done](ProfilePtr p, ErrorPtr e) { done->add({p, e}); });
        EXPECT_TRUE(done->waitFor(1));
        return done->values().front();
    }

    // Reads the row through the DAO, past the manager, to show what was really written. Without a
    // row or its data the result is a null json, on which value() throws, so a missing row cannot
    // pass as a default.
    nlohmann::json storedRow() {
        const auto row =
            valueOf(CharacterDAO(*porch_).getCharacter(kSelf, ZuBMCharacterType::User));
        return row && row->data ? *row->data : nlohmann::json();
    }

    // Gives the peer one status page and runs a staff refresh against it, returning the callback's
    // error, null on success. The pages and statusAnswers are both set on each call because a test
    // calls this twice on the same peer.
    ErrorPtr refreshStaff(const std::string& page) {
        peer::scriptProtocol(peer_, [&](peer::PeerProtocolScript& s) {
            s.statusPages = {page};
            s.statusAnswers = 0;
        });
        auto done = std::make_shared<Collected<ErrorPtr>>();
        manager_->refreshCurrentUserStaffInfoWithId(UserId(kSelf), "1", "md5",
                                                    [done](ErrorPtr e) { done->add(e); });
        EXPECT_TRUE(done->waitFor(1));
        return done->values().front();
    }

    // The same object the manager reaches through links.user, so tests set it up beforehand and
    // read the manager's changes from it.
    std::shared_ptr<ZuBMUser> user_ = std::make_shared<ZuBMUser>();
    std::shared_ptr<ZuBMRefreshMechanism> mechanism_;
    std::shared_ptr<ZuBMMyselfManager> manager_;
    std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>();
};

TEST_F(MyselfManagerTest, ProfileEditsComeBackThroughTheServer) {
    setProfile({{"korvaid", "alice"},
                {"nickname", "Al"},
                {"personal_comment", "old"},
                {"friendly_level", "3000000000"}});  // above the signed 32-bit range
    // The server's profile has no corp id, so the 6000000000 expected in the refreshed profile and
    // in the row has to come from this user object.
    user_->setCorp_id(6'000'000'000);
    // The user edits the nickname and the signature; the server keeps them.
    ZuIMSUserSetRequest edit;
    edit.setNickname("Neo");
    edit.setPersonalComment("new words");
    auto acked = std::make_shared<Collected<int32_t>>();
    client_->userModule().userSetWithParam(
        edit, Completion<std::shared_ptr<ZUIMSResponseObject>>(
                  [acked](std::shared_ptr<ZUIMSResponseObject> r, ErrorPtr) {
                      // -1 stands for a missing response, which keeps it apart from any code the
                      // server acknowledged with.
                      acked->add(r ? r->ackCode : -1);
                  }));
    // The refresh below must not start before the edit is acknowledged, or it could still fetch
    // "Al" and "old".
    ASSERT_TRUE(acked->waitFor(1));
    EXPECT_EQ(acked->values().front(), 200);

    const auto refreshed = ask(&ZuBMMyselfManager::refreshCurrentUser);
    EXPECT_EQ(refreshed.error, nullptr);
    ASSERT_TRUE(refreshed.profile);
    EXPECT_EQ(refreshed.profile->nickname, "Neo");
    EXPECT_EQ(refreshed.profile->personal_comment, "new words");
    EXPECT_EQ(refreshed.profile->friendly_level, 3'000'000'000);
    EXPECT_EQ(refreshed.profile->corp_id, 6'000'000'000);
    // The delegate heard of it with the stored profile; the row is the signed-in user's.
    ASSERT_TRUE(delegate_->refreshed.waitFor(1));
    EXPECT_EQ(delegate_->refreshed.values().front()->nickname, "Neo");
    const auto row = storedRow();
    // The row keeps numbers as text: value() with a string default would throw on a numeric field.
    EXPECT_EQ(row.value("nickname", ""), "Neo");
    EXPECT_EQ(row.value("corp_id", ""), "6000000000");
    EXPECT_EQ(row.value("friendly_level", ""), "3000000000");
    // The profile's stamp was kept after the refresh.
    mechanism_->queue()->sync([] {});
    // The stamp is written on the mechanism's own queue; the empty block synced above waits for
    // that work, so the value can be read here.
    EXPECT_EQ(valueOf(ConfigDAO(*porch_).getConfigValueByCharId(kSelf, ZuBMCharacterType::User,
                                                                "UserInfoTimeStamp")),
              "11");
}

TEST_F(MyselfManagerTest, StoredProfileAnswersWithoutAQuery) {
    setProfile({{"korvaid", "alice"}, {"nickname", "Al"}});
    // Nothing stored: the server is asked and the stored answer comes back.
    const auto first = ask(&ZuBMMyselfManager::getCurrentUser);
    ASSERT_TRUE(first.profile);
    EXPECT_EQ(first.profile->nickname, "Al");
    // One refresh so far; the same count after the second call shows that the stored answer caused
    // no other.
    EXPECT_EQ(delegate_->refreshed.size(), 1u);
    // Stored with an account name (even an empty one): no request.
    ZuIMSUserQueryResult stored;
    stored.korvaid = "";
    stored.nickname = "local";
    // Written straight to the store while the server still has "Al", so getting "local" back
    // proves where the second answer came from.
    ASSERT_TRUE(ZuBMUserPersistent(porch_).updateUser(kSelf, stored));
    const auto second = ask(&ZuBMMyselfManager::getCurrentUser);
    ASSERT_TRUE(second.profile);
    EXPECT_EQ(second.profile->nickname, "local");
    EXPECT_EQ(delegate_->refreshed.size(), 1u);
}

TEST_F(MyselfManagerTest, CorporateDataReachesTheUserAndTheRow) {
    // A change write is refused without a stored profile, so one is put in first. Its "Old Co",
    // like the true authed flag below, differs from what the answer brings, so that a refresh that
    // changed nothing would be noticed.
    ZuIMSUserQueryResult stored;
    stored.korvaid = "alice";
    stored.corpShortName = "Old Co";
    ASSERT_TRUE(ZuBMUserPersistent(porch_).updateUser(kSelf, stored));
    user_->setAuthed(true);
    openPublicAccountChannel();  // the status-data query travels on it

    // No "authed" in the answer: 0 for the user and the row; the 64-bit corp id survives.
    EXPECT_EQ(refreshStaff(R"(<status next_qtid="q7"><corporation short_name="Acme" logo="l.png" )"
                           R"(corp_id="6000000001"/></status>)"),
              nullptr);
    EXPECT_FALSE(user_->authed());
    // Cut to 32 bits, 6000000001 would come out as 1705032705.
    EXPECT_EQ(user_->corp_id(), 6'000'000'001);
    EXPECT_EQ(user_->corpShortName(), "Acme");
    EXPECT_EQ(user_->staffNextQtid(), "q7");
    auto row = storedRow();
    EXPECT_EQ(row.value("authed", ""), "0");
    EXPECT_EQ(row.value("corp_id", ""), "6000000001");
    // Reading back through the persistent class also checks that the stored text turns into the
    // 64-bit number again.
    EXPECT_EQ(ZuBMUserPersistent(porch_).getInfoOfUser(kSelf)->corp_id, 6'000'000'001);

    // An answer without a short name drops it from the row.
    EXPECT_EQ(refreshStaff(R"(<status><ee authed="1"/></status>)"), nullptr);
    row = storedRow();
    // contains() is false on a null json too; the authed check below shows that the row is still
    // there.
    EXPECT_FALSE(row.contains("short_name"));
    EXPECT_FALSE(row.contains("next_qtid"));  // the null marker is never stored as text
    EXPECT_EQ(row.value("authed", ""), "1");
    EXPECT_TRUE(user_->authed());
    // This answer has no corporation element, so the id set by the first one goes back to 0
    // instead of staying.
    EXPECT_EQ(user_->corp_id(), 0);
}

TEST_F(MyselfManagerTest, ChangeWritesNeedAChangeAndAStoredProfile) {
    ZuBMUserPersistent persistent(porch_);
    using Property = ZuIMSUserQueryStatusDataResponse::Property;
    // Two separate refusals: an empty change map, then a real change for a user with no stored
    // row.
    EXPECT_FALSE(persistent.updateUser(kSelf, std::map<std::string, Property>{}));
    EXPECT_FALSE(persistent.updateUser(kSelf, {{"logo", Property(std::string("x"))}}));
    ZuIMSUserQueryResult stored;
    stored.korvaid = "alice";
    ASSERT_TRUE(persistent.updateUser(kSelf, stored));
    // A property may hold text or an integer, and one write takes both. 2147483647 is the largest
    // signed 32-bit value; 256 is 0x100, whose lowest byte is 0, so authed reads back as false.
    EXPECT_TRUE(persistent.updateUser(kSelf, {{"corp_id", Property(std::string("2147483647"))},
                                              {"authed", Property(int64_t{256})}}));
    const auto profile = persistent.getInfoOfUser(kSelf);
    EXPECT_EQ(profile->corp_id, 2147483647);
    EXPECT_FALSE(profile->authed);  // only the lowest byte counts
}

// The client link is left unset, and so are the user and the mechanism. Both operations must still
// call back with an error, since a caller waiting for its callback would otherwise hang.
TEST_F(MyselfManagerTest, WithoutAClientTheCallerHearsAnError) {
    MyselfManagerLinks links;
    auto porch = porch_;
    links.porch = [porch] { return porch; };
    links.userId = [] { return kSelf; };
    manager_ = std::make_shared<ZuBMMyselfManager>(links);
    const auto refreshed = ask(&ZuBMMyselfManager::refreshCurrentUser);
    EXPECT_EQ(refreshed.profile, nullptr);
    EXPECT_NE(refreshed.error, nullptr);
    auto done = std::make_shared<Collected<ErrorPtr>>();
    manager_->refreshCurrentUserStaffInfoWithId(UserId(kSelf), "1", "md5",
                                                [done](ErrorPtr e) { done->add(e); });
    ASSERT_TRUE(done->waitFor(1));
    EXPECT_NE(done->values().front(), nullptr);
}

}  // namespace
}  // namespace quenda::test
