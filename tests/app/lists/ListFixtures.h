/*
 * Builds ready-made characters for list tests and signs a user in for the length of a scope. The
 * make functions are independent and return a new shared object on each call, with its type set to
 * match its class. SignedInUser works through the shared ListSession, so what it installs is seen
 * by all code that reads the current session until its destructor runs.
 */
#pragma once

#include <memory>
#include <string>

#include "app/lists/ListSession.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMUser.h"

namespace quenda::app::test {

inline std::shared_ptr<ZuBMPerson> makePerson(int64_t uid, std::string name, int32_t status = 1,
                                              int32_t platform = 0, int32_t relation = 2) {
    auto person = std::make_shared<ZuBMPerson>();
    person->setUid(uid);
    person->setType(ZuBMCharacterType::Person);
    // The name is used twice, so the copy has to come before the move in the next line.
    person->setNickName(name);
    person->setDisplayName(std::move(name));
    person->setStatusType(status);
    person->setPlatform(platform);
    person->setRelation(relation);
    return person;
}

inline std::shared_ptr<ZuBMGroup> makeGroup(int64_t uid, std::string name, int32_t scheme) {
    auto group = std::make_shared<ZuBMGroup>();
    group->setUid(uid);
    group->setType(ZuBMCharacterType::Group);
    group->setGroupName(std::move(name));
    group->setScheme(scheme);
    return group;
}

inline std::shared_ptr<ZuBMTopic> makeTopic(int64_t uid, std::string name, int32_t scheme) {
    auto topic = std::make_shared<ZuBMTopic>();
    topic->setUid(uid);
    topic->setType(ZuBMCharacterType::Topic);
    topic->setTopicName(std::move(name));
    topic->setScheme(scheme);
    return topic;
}

inline std::shared_ptr<ZuBMPublicAccount> makePub(int64_t uid, std::string name, int32_t scheme,
                                                  int64_t funcValue = 0) {
    auto pub = std::make_shared<ZuBMPublicAccount>();
    pub->setUid(uid);
    pub->setType(ZuBMCharacterType::PublicAccount);
    pub->setName(name);
    pub->setDisplayName(std::move(name));
    pub->setScheme(scheme);
    pub->setFuncValue(funcValue);
    return pub;
}

// Signs a user in for the rows (status 1 online, 5 offline) until the scope ends.
class SignedInUser {
  public:
    explicit SignedInUser(int32_t status = 1, int64_t uid = 1000) {
        user_ = std::make_shared<ZuBMUser>();
        user_->setUid(uid);
        user_->setType(ZuBMCharacterType::User);
        user_->setStatusType(status);
        auto user = user_;
        // The session's lambda holds its own reference to the user, so changes made through user()
        // show up in what the session returns.
        ListSession::current().currentUser = [user] { return user; };
    }
    // The whole session is replaced by a default one, not just currentUser. Other settings made
    // during the scope go too, and with nested scopes the outer user does not come back.
    ~SignedInUser() { ListSession::current() = ListSession(); }
    ZuBMUser& user() { return *user_; }

  private:
    std::shared_ptr<ZuBMUser> user_;
};

}  // namespace quenda::app::test
