/*
 * Checks a user's online rule, its naming rules, the updates from server results and the editing
 * of the signed-in user. Data enters through query results, contact results or an editable user
 * that collects changes and applies them on its own queue when saved. The fixture links the user
 * and the fake services both ways, so that a save finds the user to change. Tests that save must
 * let that queue run dry before they read the user. The stored display name and the one the user
 * reports follow different rules, which is why some checks call the base class by name.
 */
#include <gtest/gtest.h>

#include "model/entity/ZuBMEditableUser.h"
#include "model/entity/ZuBMUser.h"
#include "platform/foundation/DispatchQueue.h"
#include "tests/model/entity/FakeEntityServices.h"

namespace quenda {
namespace {

class UserTest : public ::testing::Test {
  protected:
    // The user is constructed from the services, so the link back can only be set once both exist.
    void SetUp() override { services->user = user; }
    std::shared_ptr<FakeEntityServices> services = std::make_shared<FakeEntityServices>();
    std::shared_ptr<ZuBMUser> user = std::make_shared<ZuBMUser>(services);
};

TEST_F(UserTest, TypeRelationAndOnlineRule) {
    EXPECT_EQ(user->type(), ZuBMCharacterType::User);
    EXPECT_EQ(user->relation(), 3);
    for (int status : {0, 5, -1}) {
        user->setStatusType(status);
        EXPECT_FALSE(user->isOnLine()) << status;
    }
    for (int status : {1, 2, 3, 4}) {
        user->setStatusType(status);
        EXPECT_TRUE(user->isOnLine()) << status;
    }
    // Large and odd on purpose: a trip through 32 bits or through a double would change the low
    // digit.
    user->setCorp_id(0x7000000000000001LL);
    EXPECT_EQ(std::any_cast<int64_t>(user->valueForKey("corp_id")), 0x7000000000000001LL);
}

TEST_F(UserTest, NicknameRefreshesTheStoredDisplayName) {
    user->setUserName("login");
    std::vector<std::string> seen;
    user->addPropertyObserver("displayName", [&seen](ObservableObject&, const Dictionary& c) {
        seen.push_back(std::any_cast<std::string>(c.at(kKeyValueChangeNewKey)));
    });
    user->setNickName("Nick");
    // The qualified call skips the user's own override and reads the stored text, which the
    // nickname setter has to refresh: "Nick" first, then the account name once the nickname is
    // empty.
    EXPECT_EQ(user->ZuBMBaseCharacter::displayName(), "Nick");
    user->setNickName("");
    EXPECT_EQ(user->ZuBMBaseCharacter::displayName(), "login");
    EXPECT_EQ(seen, (std::vector<std::string>{"Nick", "login"}));
    // Reading the display name still follows the person rule.
    user->setCommentName("Me");
    EXPECT_EQ(user->displayName(), "Me");
}

TEST_F(UserTest, UserQueryResult) {
    user->setNickName("Old");
    user->setUserName("old-login");
    // A query result is not a plain merge. A missing nickname keeps the old one, but a missing
    // account name clears it, and in the second result below the missing sex resets the gender to
    // 0.
    user->updateWithIMSUserQueryResult({{"personal_comment", std::string("sig")},
                                        {"sex", int64_t{1}},
                                        {"friendly_level", int64_t{4}},
                                        {"phone", std::string("123")},
                                        {"authed", true},
                                        {"corp_id", int64_t{0x100000002LL}}});
    EXPECT_EQ(user->nickName(), "Old");         // no nickname: kept
    EXPECT_EQ(user->userName(), std::nullopt);  // no account name: cleared
    EXPECT_EQ(user->personalComment(), "sig");
    EXPECT_EQ(user->gender(), 1);
    EXPECT_EQ(user->friendlyLevel(), 4);
    EXPECT_EQ(user->telphone(), "123");
    EXPECT_TRUE(user->authed());
    EXPECT_EQ(user->corp_id(), 0x100000002LL);

    user->updateWithIMSUserQueryResult({{"nickname", std::string("New")},
                                        {"korvaid", std::string("me")},
                                        {"head", std::string("pic;1")}});
    EXPECT_EQ(user->nickName(), "New");
    EXPECT_EQ(user->ZuBMBaseCharacter::displayName(), "New");
    EXPECT_EQ(user->userName(), "me");
    // The part from the semicolon on is cut off, so "pic;1" is stored as "pic".
    EXPECT_EQ(user->headPic(), "pic");
    // The organisation left out: kept.
    EXPECT_TRUE(user->authed());
    EXPECT_EQ(user->corp_id(), 0x100000002LL);
    EXPECT_EQ(user->gender(), 0);
}

TEST_F(UserTest, ContactResult) {
    user->updateWithContactResult({"name", "phone", "status", "psp_status"},
                                  {{"name", std::string("N")},
                                   {"phone", std::string("555")},
                                   {"status", int64_t{4}},
                                   {"psp_status", true}});
    EXPECT_EQ(user->nickName(), "N");
    EXPECT_EQ(user->ZuBMBaseCharacter::displayName(), "N");
    EXPECT_EQ(user->telphone(), "555");
    EXPECT_EQ(user->statusType(), 0);  // "status" is not a user field
    EXPECT_TRUE(user->psp_status());
}

TEST_F(UserTest, EditableUserRecordsOnlyChanges) {
    const std::shared_ptr<ZuBMEditableUser> editable = user->editableUser();
    EXPECT_NE(editable, user->editableUser());
    editable->setGender(-1);
    // A setter that does not change the value leaves no entry, so an edit can be recognised as
    // empty before it is saved.
    EXPECT_TRUE(editable->changes().empty());
    editable->setNickName("A");
    editable->setNickName("A");
    editable->setPortraitImage("face;2");
    editable->setStatusType(2);
    const Dictionary changes = editable->changes();
    EXPECT_EQ(changes.size(), 3u);
    EXPECT_EQ(std::any_cast<std::string>(changes.at("nickName")), "A");
    // The change keeps the full text. The suffix is cut only when the change is applied to the
    // user, as the save test shows with "face".
    EXPECT_EQ(std::any_cast<std::string>(changes.at("headPic")), "face;2");
    EXPECT_EQ(std::any_cast<int64_t>(changes.at("statusType")), 2);
}

TEST_F(UserTest, SaveAppliesTheChangesToTheSignedInUser) {
    user->setUserName("login");
    const std::shared_ptr<ZuBMEditableUser> empty = user->editableUser();
    empty->save();
    // The save does its work on this queue, and the empty block returns only after the work queued
    // before it. Without it the check could read the user too early and pass for the wrong reason.
    empty->queue()->sync([] {});
    EXPECT_EQ(user->nickName(), std::nullopt);

    const std::shared_ptr<ZuBMEditableUser> editable = user->editableUser();
    editable->setNickName("Neo");
    editable->setPortraitImage("face;2");
    editable->setGender(1);
    editable->setEmail("a@b.c");
    editable->save();
    editable->queue()->sync([] {});
    EXPECT_EQ(user->nickName(), "Neo");
    EXPECT_EQ(user->ZuBMBaseCharacter::displayName(), "Neo");
    EXPECT_EQ(user->headPic(), "face");
    EXPECT_EQ(user->gender(), 1);
    EXPECT_EQ(user->email(), "a@b.c");

    // A second save applies the same changes again.
    user->setNickName("Other");
    editable->save();
    editable->queue()->sync([] {});
    EXPECT_EQ(user->nickName(), "Neo");
    // Nickname, head, gender and email: saving does not use the changes up, so the same edit can
    // be applied again.
    EXPECT_EQ(editable->changes().size(), 4u);
}

}  // namespace
}  // namespace quenda
