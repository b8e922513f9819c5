/*
 * Turns a stored friend request, or the answer to one, into a card for the notify box, and carries
 * out the choice made on a request. makeBoxConverter picks the converter by system type and passes
 * types it does not know to the group converters. For a request, the card gets a dropdown block
 * that holds the converter and its own copy of the message; the chosen index leads to add, accept,
 * refuse or ignore. Agreeing and refusing wait for the service and then meet in succeeded, which
 * records the new status and refills the same card from it. A failed call leaves status and card
 * as they were.
 */
#include "app/notifybox/BoxConverters.h"

#include <nlohmann/json.hpp>

#include "app/lists/UserStatusUI.h"
#include "app/notifybox/ConvertHelper.h"
#include "app/notifybox/GroupBoxConverters.h"
#include "app/services/NotifyBoxService.h"
#include "model/entity/ZuBMPerson.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

// The result points into the message's own JSON, so it is valid only while that message lives
// unchanged. It is null when the parameters are missing, are not an object or lack the key; the
// value's own type is not checked.
const nlohmann::json* nameDictOf(const ZuBoxMessage& message) {
    if (!message.paramDict || !message.paramDict->is_object())
        return nullptr;
    auto it = message.paramDict->find("nameDict");
    return it == message.paramDict->end() ? nullptr : &*it;
}

// What a card shows of the other party. Without a cached person, `person` is null and `portrait`
// stays a null image, while `link` is still built.
struct OtherPerson {
    std::shared_ptr<ZuBMPerson> person;
    QString link;
    QImage portrait;
};

// Looks only in the service's cache. The message's "nameDict" is consulted just when no person is
// cached: a cached person without a display name does not fall back to it.
OtherPerson otherPerson(const ZuBoxMessage& message, const NotifyBoxContext& context) {
    OtherPerson other;
    other.person =
        context.service ? context.service->cachedPerson(UserId(message.addresseeUid)) : nullptr;
    QString name;
    if (other.person)
        name = optionalText(other.person->displayName());
    else
        name = ConvertHelper::nameFromNotifyCache(message.addresseeUid, nameDictOf(message))
                   .value_or(QString());
    other.link = ConvertHelper::toContactLink(message.addresseeUid, name);
    if (other.person)
        other.portrait = UserStatusUI::getNormalPortraitImage(other.person.get());
    return other;
}

// Leaves bottomText untouched when the message has no comment, so a card that is being refilled
// has to be reset first.
void commentLine(const ZuBoxMessage& message, NotifyCellData& cell) {
    // A comment that is an empty string still gives the line.
    if (message.comment)
        cell.bottomText =
            ConvertHelper::format("boxConverterForFriendAddAck_FriendMsg",
                                  optionalText(message.comment));
}

// The add statuses that mean the person is added or will be: added (0), awaiting the other's
// confirmation (2), already a friend (6). Any other leaves the request answerable.
bool addDone(int32_t status) {
    return status == 0 || status == 2 || status == 6;
}

// The card for the answer to a request the user sent. It offers no dropdown, so unlike the
// request's converter it needs no shared ownership of itself.
class BoxConverterForFriendAddAck : public IBoxConverter {
  public:
    explicit BoxConverterForFriendAddAck(NotifyBoxContext context)
        : context_(std::move(context)) {}
    NotifyCellDataPtr messageToCellData(const ZuBoxMessage& message) override {
        auto cell = std::make_shared<NotifyCellData>();
        commentLine(message, *cell);
        const OtherPerson other = otherPerson(message, context_);
        cell->portrait = other.portrait;
        // Here the status is the answer itself: 0 gives the refusal sentence, although the same
        // number is kWaiting for a request. With any other value than 0 or 1 the link text is not
        // set.
        if (message.boxStatus == 1) {
            cell->linkText =
                ConvertHelper::format("boxConverterForFriendAddAck_FriendAgreeQst", other.link);
            ConvertHelper::addPersonChatButton(message.addresseeUid, *cell, context_);
        } else if (message.boxStatus == 0) {
            cell->linkText =
                ConvertHelper::format("boxConverterForFriendAddAck_FriendRefuseQst", other.link);
        }
        return cell;
    }

  private:
    NotifyBoxContext context_;
};

// The entry's answer stands on the card even when the box store could not record it.
void logIfNotStored(const Result<void>& stored) {
    if (!stored.ok())
        LogHelper::logError(*stored.error());
}

}  // namespace

std::shared_ptr<IBoxConverter> makeBoxConverter(int32_t sysType, const NotifyBoxContext& context) {
    switch (sysType) {
        case 100:
            // The request's converter must be owned by a shared_ptr, because its choices call
            // shared_from_this(), which throws on an object without such an owner.
            return std::make_shared<BoxConverterForFriendAdd>(context);
        case 101:
            return std::make_shared<BoxConverterForFriendAddAck>(context);
        default:
            return makeGroupBoxConverter(sysType, context);
    }
}

// ---- the friend request

NotifyCellDataPtr BoxConverterForFriendAdd::messageToCellData(const ZuBoxMessage& message) {
    // Made as a shared object because installChoices takes a weak pointer from the cell; from a
    // cell on the stack that pointer would be empty and later answers could not reach the card.
    auto cell = std::make_shared<NotifyCellData>();
    // The copy outlives the caller's message and is shared by the dropdown block and the running
    // tasks. Status changes are written to this copy, not to the caller's object.
    updateCellData(*cell, std::make_shared<ZuBoxMessage>(message));
    return cell;
}

void BoxConverterForFriendAdd::updateCellData(NotifyCellData& cell,
                                              const std::shared_ptr<ZuBoxMessage>& message) {
    // The same cell is filled again after an answer, and the branches below set only what their
    // status needs, so the old content has to go first.
    cell.reset();
    commentLine(*message, cell);
    const OtherPerson other = otherPerson(*message, context_);
    cell.portrait = other.portrait;
    // The sentence for every status except kAgreed, which replaces it below.
    cell.linkText = ConvertHelper::format("boxConverForFriendAdd_FriendWillAdd", other.link);
    switch (message->boxStatus) {
        case BoxStatus::kAgreed:
            cell.linkText = ConvertHelper::format("boxConverForFriendAdd_FriendDidAdd", other.link);
            ConvertHelper::addPersonChatButton(message->addresseeUid, cell, context_);
            break;
        case BoxStatus::kRefused:
            cell.rightText = ConvertHelper::text("boxConverForFriendAdd_Rejected");
            break;
        case BoxStatus::kFull:
            cell.rightText = ConvertHelper::text("boxConverForFriendAdd_Processed");
            break;
        case BoxStatus::kWaiting: {
            // An uncached person counts as 0 for both values. With a friendly level other than 3,
            // that person's request gets the three choices, since 0 is not 2. A relation of 2
            // leaves the request without choices, but only when neither autoValidate nor the
            // friendly level has already given it two.
            const int32_t autoValidate = other.person ? other.person->auto_validate() : 0;
            const int32_t relation = other.person ? other.person->relation() : 0;
            if (autoValidate == 1) {
                LogHelper::logWithLevel(0, "BoxConverterForFriendAdd", "畅聊 环境");
                installChoices(cell, message, true);
            } else {
                LogHelper::logWithLevel(0, "BoxConverterForFriendAdd", "非畅聊 环境");
                if (context_.service && context_.service->friendlyLevel() == 3)
                    installChoices(cell, message, true);
                else if (relation != 2)
                    installChoices(cell, message, false);
            }
            break;
        }
        // An ignored request (500) ends here: it keeps its sentence but gets no right text and no
        // choices.
        default:
            break;
    }
}

// The order of the texts must match the indexes in the block below. Index 1 means ignore with two
// choices but refuse with three, and "agree" runs add() in the first case and accept() in the
// second.
void BoxConverterForFriendAdd::installChoices(NotifyCellData& cell,
                                              const std::shared_ptr<ZuBoxMessage>& message,
                                              bool twoChoices) {
    if (twoChoices) {
        cell.dropdownText = {ConvertHelper::text("boxConverForFriendAdd_Agree"),
                             ConvertHelper::text("boxConverForFriendAdd_Ignore")};
    } else {
        cell.dropdownText = {ConvertHelper::text("boxConverForFriendAdd_Agree"),
                             ConvertHelper::text("boxConverForFriendAdd_Refuse"),
                             ConvertHelper::text("boxConverForFriendAdd_Ignore")};
    }
    // The entry is held weakly: the box may rebuild its entries while an answer runs.
    auto self = shared_from_this();
    // The block is stored in this very cell, so a shared pointer here would make the cell own
    // itself and never be freed. The converter is held strongly, which keeps it alive as long as
    // the block.
    std::weak_ptr<NotifyCellData> weakCell = cell.weak_from_this();
    cell.dropdownButtonBlock = [self, weakCell, message, twoChoices](int32_t index) {
        if (twoChoices) {
            if (index == 0)
                self->add(weakCell, message);
            else if (index == 1)
                self->ignore(weakCell, message);
        } else {
            if (index == 0)
                self->accept(weakCell, message);
            else if (index == 1)
                self->refuse(weakCell, message);
            else if (index == 2)
                self->ignore(weakCell, message);
        }
    };
}


// Agreement in the two-choice form: the person is added straight away, without the friendAddAck
// call that accept() makes first. The chooser's callback holds the converter weakly, so nothing is
// sent if the converter is gone by the time a group is picked.
void BoxConverterForFriendAdd::add(std::weak_ptr<NotifyCellData> cell,
                                   std::shared_ptr<ZuBoxMessage> message) {
    auto actions = context_.actions;
    if (!actions || !actions->showSelectTeam) {
        LogHelper::logWithLevel(2, "BoxConverterForFriendAdd", "no friend-group chooser");
        return;
    }
    std::weak_ptr<BoxConverterForFriendAdd> weakSelf = weak_from_this();
    actions->showSelectTeam([weakSelf, cell, message](int code, QString teamId) {
        auto self = weakSelf.lock();
        if (code != 1 || !self)
            return;
        // No chosen group becomes 0, and so does text that is not a number, because toLongLong()
        // returns 0 for it. "12" becomes group 12.
        const TeamId team(teamId.isEmpty() ? 0 : teamId.toLongLong());
        auto service = self->context_.service;
        if (!service)
            return;
        // Shared so that the task can write the result and the completion can read it. It starts
        // at 1, a value addDone does not accept.
        auto status = std::make_shared<int32_t>(1);
        const UserId uid(message->addresseeUid);
        runNotifyTask([service, uid, team, status] { *status = service->addPerson(uid, "", team); },
                      [self, cell, message, status](ErrorPtr failure) {
                          if (failure) {
                              LogHelper::logWithLevel(3, "BoxConverterForFriendAdd",
                                                      "adding the person failed");
                              return;
                          }
                          if (!addDone(*status)) {
                              LogHelper::logWithLevel(
                                  1, "BoxConverterForFriendAdd",
                                  "the person was not added: status " + std::to_string(*status));
                              return;
                          }
                          // Any status addDone accepts is recorded as agreed: a 2, still awaiting
                          // the other's confirmation, is stored as 1 just like a 0.
                          self->succeeded(cell, message, BoxStatus::kAgreed);
                      });
    });
}

// Agreement in the three-choice form takes two calls in order: the acknowledgement to the
// requester, then adding that person to the chosen group. The box status changes only after both
// have succeeded.
void BoxConverterForFriendAdd::accept(std::weak_ptr<NotifyCellData> cell,
                                      std::shared_ptr<ZuBoxMessage> message) {
    auto actions = context_.actions;
    if (!actions || !actions->showSelectTeam) {
        LogHelper::logWithLevel(2, "BoxConverterForFriendAdd", "no friend-group chooser");
        return;
    }
    auto self = shared_from_this();
    // Unlike in add(), the converter is held strongly here, so the answer goes on even if the box
    // drops the converter while the chooser is open.
    actions->showSelectTeam([self, cell, message](int code, QString teamId) {
        if (code != 1)
            return;
        auto service = self->context_.service;
        if (!service)
            return;
        const TeamId team(teamId.isEmpty() ? 0 : teamId.toLongLong());
        const UserId uid(message->addresseeUid);
        // The second call starts from this one's completion, so the person is never added after a
        // failed acknowledgement. Both use the service captured here.
        runNotifyTask([service, uid] { service->friendAddAck(uid, true, ""); },
                      [self, service, uid, team, cell, message](ErrorPtr failure) {
                          if (failure) {
                              LogHelper::logWithLevel(3, "BoxConverterForFriendAdd",
                                                      "agreeing to the request failed");
                              return;
                          }
                          auto status = std::make_shared<int32_t>(1);
                          runNotifyTask(
                              [service, uid, team, status] {
                                  *status = service->addPerson(uid, "", team);
                              },
                              [self, cell, message, status](ErrorPtr failure) {
                                  if (failure) {
                                      LogHelper::logWithLevel(3, "BoxConverterForFriendAdd",
                                                              "adding the person failed");
                                      return;
                                  }
                                  if (!addDone(*status)) {
                                      LogHelper::logWithLevel(1, "BoxConverterForFriendAdd",
                                                              "the person was not added: status " +
                                                                  std::to_string(*status));
                                      return;
                                  }
                                  self->succeeded(cell, message, BoxStatus::kAgreed);
                              });
                      });
    });
}

// Needs no group chooser. Without a service it returns silently and the request stays answerable.
void BoxConverterForFriendAdd::refuse(std::weak_ptr<NotifyCellData> cell,
                                      std::shared_ptr<ZuBoxMessage> message) {
    auto service = context_.service;
    if (!service)
        return;
    auto self = shared_from_this();
    const UserId uid(message->addresseeUid);
    runNotifyTask([service, uid] { service->friendAddAck(uid, false, ""); },
                  [self, cell, message](ErrorPtr failure) {
                      if (failure) {
                          LogHelper::logWithLevel(3, "BoxConverterForFriendAdd",
                                                  "refusing the request failed");
                          return;
                      }
                      self->succeeded(cell, message, BoxStatus::kRefused);
                  });
}

// Makes no acknowledgement call, so the requester is sent no answer from here. A message without a
// uuid is marked only in memory.
void BoxConverterForFriendAdd::ignore(std::weak_ptr<NotifyCellData> cell,
                                      std::shared_ptr<ZuBoxMessage> message) {
    if (context_.service && message->uuid)
        logIfNotStored(context_.service->updateMessageStatus(*message->uuid, BoxStatus::kIgnored));
    message->boxStatus = BoxStatus::kIgnored;
    // The card is not refilled on this path; the row's block gets 1 here and 0 after an agreement
    // or refusal.
    if (auto shown = cell.lock(); shown && shown->updateCellBlock)
        shown->updateCellBlock(1);
}

void BoxConverterForFriendAdd::succeeded(std::weak_ptr<NotifyCellData> cell,
                                         std::shared_ptr<ZuBoxMessage> message, int32_t status) {
    // Stored whether or not the entry is still shown: the answer reached the server.
    if (context_.service && message->uuid)
        logIfNotStored(context_.service->updateMessageStatus(*message->uuid, status));
    // Must come before the refill, because updateCellData chooses its branch by this field; with
    // the old kWaiting it would install the choices again.
    message->boxStatus = status;
    auto shown = cell.lock();
    if (!shown)
        return;
    // After an agreement this takes the kAgreed branch, which swaps the sentence and adds the chat
    // button. The row's block is read afterwards, so it sees the new content.
    updateCellData(*shown, message);
    if (shown->updateCellBlock)
        shown->updateCellBlock(0);
}

}  // namespace quenda::app
