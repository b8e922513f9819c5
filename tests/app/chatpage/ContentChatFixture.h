#pragma once

// The group chat the content tests' messages belong to: the user demo (1000) and demo2 (2000)
// in group 77, the page's and the contents' services from memory, and a cache folder of the
// test's own (XDG_CACHE_HOME).

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "app/toolkit/AppStrings.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/message/IMessageServices.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "tests/app/chatpage/ContentServicesForTest.h"
#include "tests/app/chatpage/PageServicesForTest.h"

namespace quenda::app::test {

class ContentChatFixture : public ::testing::Test {
  protected:
    static constexpr int64_t kUserUid = 1000;

    void SetUp() override {
        installAppStrings(QStringLiteral("zh_CN"));
        ASSERT_TRUE(dir_.isValid());
        qputenv("XDG_CACHE_HOME", dir_.path().toUtf8());
        page_ = std::make_shared<PageServicesForTest>();
        contents_ = std::make_shared<ContentServicesForTest>();
        me_ = person(kUserUid, "demo");
        other_ = person(2000, "demo2");
        group_ = std::make_shared<ZuBMGroup>();
        group_->setUid(77);
        group_->setType(ZuBMCharacterType::Group);
    }

    // A person the page services know.
    std::shared_ptr<ZuBMPerson> person(int64_t uid, std::string name) {
        auto p = std::make_shared<ZuBMPerson>();
        p->setUid(uid);
        p->setType(ZuBMCharacterType::Person);
        p->setNickName(std::move(name));
        page_->persons[uid] = p;
        return p;
    }

    // A message of the group from demo2 (or from the user), under the next message id.
    ZuBMMessagePtr groupMessage(std::vector<ZuBMMessageContentPtr> contents, bool mine,
                                uint64_t sBasemsgid, Date sendTime) {
        auto m = std::make_shared<ZuBMMessage>(messageServices_);
        m->setS_basemsgid(sBasemsgid);
        m->setMessageId(++last_);
        m->setSendTime(sendTime);
        m->setChatType(ZUBMChatType::Group);
        m->setAddresser(mine ? std::static_pointer_cast<ZuBMBaseCharacter>(me_) : other_);
        m->setAddressee(group_);
        m->setOpposite(group_);
        m->setStatus(mine ? ZuBMMessageStatus::Sent : ZuBMMessageStatus::Received);
        m->setContents(std::move(contents));
        return m;
    }

    struct MessageServices : IMessageServices {
        int64_t currentUserId() override { return kUserUid; }
    };

    QTemporaryDir dir_;
    std::shared_ptr<MessageServices> messageServices_ = std::make_shared<MessageServices>();
    std::shared_ptr<PageServicesForTest> page_;
    std::shared_ptr<ContentServicesForTest> contents_;
    std::shared_ptr<ZuBMPerson> me_;
    std::shared_ptr<ZuBMPerson> other_;
    std::shared_ptr<ZuBMGroup> group_;
    int64_t last_ = 0;
};

}  // namespace quenda::app::test
