/*
 * Turns group notifications into display cells, with a converter chosen by system type. GroupCard
 * gathers what the builders share: date, group name and link, portrait and the naming of persons.
 * Plain notices are free functions wrapped in SimpleGroupConverter; the join request and the
 * ownership transfer have their own converters, because a waiting entry offers choices. Agreeing
 * or refusing sends the reply in the background, then on the GUI thread stores the new status and
 * ends the cell's choices. The dropdown blocks hold their cell weakly and keep the message and
 * context alive for as long as they need them.
 */
#include "app/notifybox/GroupBoxConverters.h"

#include <nlohmann/json.hpp>

#include "app/lists/UserStatusUI.h"
#include "app/notifybox/BoxConverters.h"
#include "app/notifybox/ConvertHelper.h"
#include "app/services/NotifyBoxService.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

const nlohmann::json& paramOf(const ZuBoxMessage& message) {
    // Static, so the reference handed out stays valid when the message has no parameter object.
    // Otherwise it points into the message and lives only as long as that.
    static const nlohmann::json empty = nlohmann::json::object();
    return message.paramDict && message.paramDict->is_object() ? *message.paramDict : empty;
}

// What every group converter works from: the entry, the group and the way to name persons.
class GroupCard {
  public:
    // The card keeps references to the message, the context and the parameters, so it is for use
    // within one conversion only. Blocks that run later must copy what they need, as the dropdown
    // blocks do.
    GroupCard(const ZuBoxMessage& message, const NotifyBoxContext& context)
        : message_(message), context_(context), param_(paramOf(message)) {
        cell = std::make_shared<NotifyCellData>();
        cell->dateText = notifyDateText(message);
        cell->uuid = optionalText(message.uuid);
        groupId = notifyParamId(param_, "groupId");
        QString name = QString::fromStdString(notifyParamText(param_, "groupName"));
        auto group = context.service ? context.service->cachedGroup(GroupId(groupId)) : nullptr;
        // A name from the cache wins over the one sent with the message, unless it is empty. The
        // portrait comes from the cached group alone; without one the cell keeps its default.
        if (group) {
            const QString cached = optionalText(group->displayName());
            if (!cached.isEmpty())
                name = cached;
            cell->portrait = UserStatusUI::getNormalPortraitImage(group.get());
        }
        groupName = name;
        groupLink = ConvertHelper::toGroupLink(groupId, name);
    }

    int64_t id(const char* key) const { return notifyParamId(param_, key); }
    bool flag(const char* key) const { return notifyParamFlag(param_, key); }
    const nlohmann::json& param() const { return param_; }
    bool isMe(int64_t uid) const {
        return context_.service && uid == context_.service->currentUserId();
    }
    // A person by id: the cached name, else the one stored with the message, else the id.
    QString personLink(int64_t uid) const {
        auto person = context_.service ? context_.service->cachedPerson(UserId(uid)) : nullptr;
        QString name;
        // The cached person settles the name even when it has none: an empty name becomes the id
        // in toContactLink, and nameDict is asked only when the person is not cached.
        if (person) {
            name = optionalText(person->displayName());
        } else {
            const nlohmann::json* dict = nullptr;
            if (auto it = param_.find("nameDict"); it != param_.end())
                dict = &*it;
            name = ConvertHelper::nameFromNotifyCache(uid, dict).value_or(QString());
        }
        return ConvertHelper::toContactLink(uid, name);
    }
    // The id list under the key, or nothing when the key is missing or holds no list.
    std::optional<std::vector<int64_t>> idList(const char* key) const {
        auto it = param_.find(key);
        if (it == param_.end() || !it->is_array())
            return std::nullopt;
        std::vector<int64_t> ids;
        for (const auto& element : *it) {
            // Wrapping the element lets notifyParamId read it by the same rules as a single id.
            // The list ["12", 7, null] becomes 12, 7, 0: an unreadable element keeps its place as
            // 0.
            nlohmann::json holder = {{"v", element}};
            ids.push_back(notifyParamId(holder, "v"));
        }
        return ids;
    }
    void commentLine() {
        if (message_.comment && !message_.comment->empty())
            cell->bottomText = ConvertHelper::format("boxConverterForFriendAddAck_FriendMsg",
                                                     optionalText(message_.comment));
    }

    NotifyCellDataPtr cell;
    int64_t groupId = 0;
    QString groupName;
    QString groupLink;

  private:
    const ZuBoxMessage& message_;
    const NotifyBoxContext& context_;
    const nlohmann::json& param_;
};

using Builder = NotifyCellDataPtr (*)(const ZuBoxMessage&, const NotifyBoxContext&);

// Adapts a plain function to IBoxConverter. It keeps its own copy of the context, so the caller's
// may go once the converter is made.
class SimpleGroupConverter : public IBoxConverter {
  public:
    SimpleGroupConverter(NotifyBoxContext context, Builder build)
        : context_(std::move(context)), build_(build) {}
    NotifyCellDataPtr messageToCellData(const ZuBoxMessage& message) override {
        return build_(message, context_);
    }

  private:
    NotifyBoxContext context_;
    Builder build_;
};

NotifyCellDataPtr addAck(const ZuBoxMessage& m, const NotifyBoxContext& c) {
    GroupCard card(m, c);
    const int64_t applicant = card.id("applicantId");
    // The applicant's name has a field of its own here, which personLink does not read. A cached
    // person replaces the stored name, and a cached one without a name shows as the id.
    QString name = QString::fromStdString(notifyParamText(card.param(), "applicantDisplayName"));
    if (auto person = c.service ? c.service->cachedPerson(UserId(applicant)) : nullptr)
        name = optionalText(person->displayName());
    const QString link = ConvertHelper::toContactLink(applicant, name);
    const bool agreed = card.flag("agreeValue");
    if (card.isMe(applicant)) {
        card.cell->linkText = ConvertHelper::format(
            agreed ? "boxConverterForGroupAddAck_Agree" : "boxConverterForGroupAddAck_Refuse",
            card.groupLink);
        // addGroupChatButton adds nothing unless the service already counts the group as the
        // user's, so an agreed entry can still come without a button.
        if (agreed)
            ConvertHelper::addGroupChatButton(card.groupId, *card.cell, c);
    } else {
        card.cell->linkText = ConvertHelper::format(agreed ? "boxConverterForGroupAddAck_YouDidAdd"
                                                           : "boxConverterForGroupAddAck_OtherDidAdd",
                                                    link, card.groupLink);
    }
    card.commentLine();
    return card.cell;
}

NotifyCellDataPtr quit(const ZuBoxMessage& m, const NotifyBoxContext& c) {
    GroupCard card(m, c);
    const int64_t member = card.id("memberId");
    card.cell->linkText =
        card.isMe(member)
            ? ConvertHelper::format("boxConverterForGroupQuit_YouExitGroup", card.groupLink)
            : ConvertHelper::format("boxConverterForGroupQuit_OtherExitGroup",
                                    card.personLink(member), card.groupLink);
    card.commentLine();
    return card.cell;
}

NotifyCellDataPtr managerChange(const ZuBoxMessage& m, const NotifyBoxContext& c, bool added) {
    GroupCard card(m, c);
    auto ids = card.idList("managerIdList");
    // A null result means no cell for this entry. A list without managers has nobody to name and
    // ends the same way.
    if (!ids || ids->empty())
        return nullptr;
    // Only the first manager is named; further ids in the list do not show.
    const int64_t manager = ids->front();
    if (card.isMe(manager)) {
        card.cell->linkText = ConvertHelper::format(
            added ? "boxConverterForGroupManagerAdd_YouDidSetGroupAdmin"
                  : "boxConverterForGroupManagerRemove_YouDidCancelGroupAdmin",
            card.groupLink);
    } else {
        card.cell->linkText = ConvertHelper::format(
            added ? "boxConverterForGroupManagerAdd_OtherDidSetGroupAdmin"
                  : "boxConverterForGroupManagerRemove_OtherDidCancelGroupAdmin",
            card.personLink(manager), card.groupLink);
    }
    return card.cell;
}

NotifyCellDataPtr managerAdd(const ZuBoxMessage& m, const NotifyBoxContext& c) {
    return managerChange(m, c, true);
}

NotifyCellDataPtr managerRemove(const ZuBoxMessage& m, const NotifyBoxContext& c) {
    return managerChange(m, c, false);
}

NotifyCellDataPtr memberAdd(const ZuBoxMessage& m, const NotifyBoxContext& c) {
    GroupCard card(m, c);
    auto ids = card.idList("memberIdList");
    if (!ids)
        return nullptr;
    QString names;
    bool meAmong = false;
    for (size_t i = 0; i < ids->size(); ++i) {
        // Finding the user replaces the names collected so far and ends the loop: for 5, the user,
        // 9 the sentence speaks of the user alone. Without the user every member is listed.
        if (card.isMe((*ids)[i])) {
            names = ConvertHelper::text("boxConverterForGroupMemberRemove_You");
            meAmong = true;
            break;
        }
        names += card.personLink((*ids)[i]);
        if (i + 1 < ids->size())
            names += ConvertHelper::text("boxConverter_ListSeparator");
    }
    card.cell->linkText =
        ConvertHelper::format("boxConverterForGroupMemberAdd_OtherAddGroup", names, card.groupLink);
    if (meAmong)
        ConvertHelper::addGroupChatButton(card.groupId, *card.cell, c);
    return card.cell;
}

NotifyCellDataPtr memberRemove(const ZuBoxMessage& m, const NotifyBoxContext& c) {
    GroupCard card(m, c);
    auto ids = card.idList("memberIdList");
    if (!ids)
        return nullptr;
    QString names = QStringLiteral(" ");
    for (size_t i = 0; i < ids->size(); ++i) {
        // The user is named in place here and the others stay: for 5, the user, 9 all three
        // appear, unlike in memberAdd.
        names += card.isMe((*ids)[i]) ? ConvertHelper::text("boxConverterForGroupMemberRemove_You")
                                      : card.personLink((*ids)[i]);
        if (i + 1 < ids->size())
            names += ConvertHelper::text("boxConverter_ListSeparator");
    }
    card.cell->linkText = ConvertHelper::format(
        "boxConverterForGroupMemberRemove_OtherRemoveGroup", names, card.groupLink);
    return card.cell;
}

NotifyCellDataPtr transferAck(const ZuBoxMessage& m, const NotifyBoxContext& c) {
    GroupCard card(m, c);
    const QString acceptor = card.personLink(card.id("acceptorId"));
    card.cell->linkText = ConvertHelper::format(
        card.flag("agreeValue") ? "boxConverterForGroupTransferAck_DidAgreeGroupMater"
                                : "boxConverterForGroupTransferAck_DidRefuseGroupMater",
        acceptor, card.groupLink);
    return card.cell;
}

NotifyCellDataPtr transferSuccess(const ZuBoxMessage& m, const NotifyBoxContext& c) {
    GroupCard card(m, c);
    const int64_t owner = card.id("newOwnerId");
    auto person = c.service ? c.service->personForDisplay(UserId(owner)) : nullptr;
    // The id of the person found takes the place of the one in the message, so the test for the
    // user and the link agree on the same person. Without a person the message's id serves, and
    // the link shows it as its text.
    const int64_t uid = person ? person->uid() : owner;
    if (card.isMe(uid)) {
        card.cell->linkText = ConvertHelper::format(
            "boxConverterForGroupTransferSuccess_GroupMaterDidBecomeYou", card.groupLink);
    } else {
        const QString link =
            ConvertHelper::toContactLink(uid,
                                         person ? optionalText(person->displayName()) : QString());
        // The group comes first here and the person second, the reverse of the other two-value
        // sentences; swapping them would put each link in the other's place.
        card.cell->linkText = ConvertHelper::format(
            "boxConverterForGroupTransferSuccess_GroupMaterDidBecomeOther", card.groupLink, link);
    }
    return card.cell;
}

NotifyCellDataPtr disband(const ZuBoxMessage& m, const NotifyBoxContext& c) {
    GroupCard card(m, c);
    // groupLink is not used because its href carries the real group id: the noaction form puts 0
    // there, while the text still shows the real id.
    card.cell->linkText =
        ConvertHelper::format("boxConverterForGroupDisband_DidDisbandGroup",
                              ConvertHelper::toGroupLink(card.groupId, card.groupName, true));
    card.commentLine();
    return card.cell;
}

// ---- the two that carry answers

QString joinStatusText(int64_t status) {
    // A status without words gives a null string, on which both updateCellWithStatus and finish
    // leave rightText alone.
    switch (status) {
        case BoxStatus::kAgreed:
            return ConvertHelper::text("boxConverterForGroupTransfer_Agreed");
        case BoxStatus::kRefused:
            return ConvertHelper::text("boxConverForFriendAdd_Rejected");
        case BoxStatus::kProcessed:
            return ConvertHelper::text("boxConverForFriendAdd_Processed");
        case BoxStatus::kFull:
            return ConvertHelper::text("boxConverterForGroupAdd_GroupFull");
        default:
            return {};
    }
}

// The order is a contract with the two choose methods, which read 0 as agree, 1 as refuse and 2 as
// ignore. Moving an entry means changing them too.
QStringList threeChoices() {
    return {ConvertHelper::text("boxConverForFriendAdd_Agree"),
            ConvertHelper::text("boxConverForFriendAdd_Refuse"),
            ConvertHelper::text("boxConverForFriendAdd_Ignore")};
}

// Needs the uuid, by which the service finds the stored entry. A failed store is logged and
// otherwise passed over, so the cell still updates.
void storeStatus(const NotifyBoxContext& c, const ZuBoxMessage& m, int32_t status) {
    if (!c.service || !m.uuid)
        return;
    if (auto stored = c.service->updateMessageStatus(*m.uuid, status); !stored.ok())
        LogHelper::logError(*stored.error());
}

// Ignoring sends no reply; it only stores the status. After that the cell, if it still exists, is
// told with 1, where finish passes 0.
void ignoreEntry(const NotifyBoxContext& c, const std::shared_ptr<ZuBoxMessage>& m,
                 const std::weak_ptr<NotifyCellData>& cell) {
    storeStatus(c, *m, BoxStatus::kIgnored);
    if (auto shown = cell.lock(); shown && shown->updateCellBlock)
        shown->updateCellBlock(1);
}

// Ends an entry with a final status shown at the right (the choices go).
void finish(const std::weak_ptr<NotifyCellData>& cell, const QString& rightText) {
    auto shown = cell.lock();
    if (!shown)
        return;
    // The choices must go before updateCellBlock runs, so that it finds the cell in its final
    // state. Dropping the block also releases the converter or context it holds; the answer blocks
    // that call finish keep their own.
    shown->dropdownButtonBlock = nullptr;
    if (!rightText.isNull())
        shown->rightText = rightText;
    if (shown->updateCellBlock)
        shown->updateCellBlock(0);
}

// A join request with its three choices. It calls shared_from_this(), so a shared_ptr must own it
// before messageToCellData runs on a waiting entry, as makeGroupBoxConverter arranges. The blocks
// then keep the converter alive until the cell and any running answer are done with it.
class BoxConverterForGroupAdd : public IBoxConverter,
                                public std::enable_shared_from_this<BoxConverterForGroupAdd> {
  public:
    explicit BoxConverterForGroupAdd(NotifyBoxContext context) : context_(std::move(context)) {}

    NotifyCellDataPtr messageToCellData(const ZuBoxMessage& m) override {
        GroupCard card(m, context_);
        const int64_t applicant = card.id("applicantId");
        QString name =
            QString::fromStdString(notifyParamText(card.param(), "applicantDisplayName"));
        if (auto person =
                context_.service ? context_.service->cachedPerson(UserId(applicant)) : nullptr)
            name = optionalText(person->displayName());
        if (m.comment && !m.comment->empty())
            card.cell->bottomText =
                ConvertHelper::format("boxConverterForGroupAdd_ExtraMsg", optionalText(m.comment));
        card.cell->linkText =
            ConvertHelper::format("boxConverterForGroupAdd_AddGroupQst",
                                  ConvertHelper::toContactLink(applicant, name), card.groupLink);
        if (m.boxStatus == BoxStatus::kWaiting) {
            card.cell->dropdownText = threeChoices();
            auto self = shared_from_this();
            // The caller's message may be gone when the user chooses, so the block takes a copy.
            auto message = std::make_shared<ZuBoxMessage>(m);
            // The cell owns this block; a strong pointer to the cell inside it would make a cycle,
            // and neither would be freed while the block stays set.
            std::weak_ptr<NotifyCellData> cell = card.cell;
            card.cell->dropdownButtonBlock = [self, message, cell](int32_t index) {
                self->choose(index, message, cell);
            };
        }
        updateCellWithStatus(m.boxStatus, *card.cell);
        return card.cell;
    }

    static void updateCellWithStatus(int64_t status, NotifyCellData& cell) {
        const QString text = joinStatusText(status);
        if (!text.isEmpty())
            cell.rightText = text;
    }

  private:
    void choose(int32_t index, const std::shared_ptr<ZuBoxMessage>& message,
                const std::weak_ptr<NotifyCellData>& cell) {
        if (cell.expired())
            return;
        if (index == 2) {
            ignoreEntry(context_, message, cell);
            return;
        }
        if (index != 0 && index != 1)
            return;
        const bool agree = index == 0;
        auto service = context_.service;
        if (!service)
            return;
        auto self = shared_from_this();
        auto param = std::make_shared<nlohmann::json>(paramOf(*message));
        runNotifyOperation(
            [service, param, agree] {
                return service->replyGroupAddition(*param, agree, std::nullopt);
            },
            [self, message, cell, agree](ErrorPtr failure) {
                // The status is stored even when the cell has gone during the call, as only finish
                // depends on the cell. Storing waits for the reply to succeed, so nothing counts
                // as agreed or refused before that.
                if (!failure) {
                    const int32_t status = agree ? BoxStatus::kAgreed : BoxStatus::kRefused;
                    storeStatus(self->context_, *message, status);
                    finish(cell, joinStatusText(status));
                    return;
                }
                self->processException(cell, notifyFailureCode(failure), *message);
            });
    }

    void processException(const std::weak_ptr<NotifyCellData>& cell, std::optional<int64_t> code,
                          const ZuBoxMessage& message) {
        // An exception or a lost completion has no code: the entry stays as it is, with its
        // choices, and the user can try again.
        if (!code)
            return;
        // These three codes end the entry although the reply failed: 402 becomes kFull, 401 and
        // 481 become kProcessed. The status is stored too, so a cell built from it later offers no
        // choices.
        if (*code == 481 || *code == 401 || *code == 402) {
            const int32_t status = *code == 402 ? BoxStatus::kFull : BoxStatus::kProcessed;
            storeStatus(context_, message, status);
            finish(cell, joinStatusText(status));
            return;
        }
        // Any other code leaves the entry and its choices alone. It goes to the common handler or,
        // without one, to the log.
        if (context_.actions && context_.actions->processCommonExceptionCode)
            context_.actions->processCommonExceptionCode(*code);
        else
            LogHelper::logWithLevel(2, "BoxConverterForGroupAdd",
                                    "join answer failed: " + std::to_string(*code));
    }

    NotifyBoxContext context_;
};

// An offer of a group's ownership. Its choose method is static and the block carries a copy of the
// context, so unlike BoxConverterForGroupAdd it needs no shared_from_this() and may be destroyed
// while its cells live on.
class BoxConverterForGroupTransfer : public IBoxConverter {
  public:
    explicit BoxConverterForGroupTransfer(NotifyBoxContext context)
        : context_(std::move(context)) {}

    NotifyCellDataPtr messageToCellData(const ZuBoxMessage& m) override {
        GroupCard card(m, context_);
        card.cell->linkText =
            ConvertHelper::format("boxConverterForGroupTransfer_TransferGroupMaster",
                                  card.personLink(card.id("ownerId")), card.groupLink);
        switch (m.boxStatus) {
            case BoxStatus::kWaiting: {
                card.cell->dropdownText = threeChoices();
                auto message = std::make_shared<ZuBoxMessage>(m);
                std::weak_ptr<NotifyCellData> cell = card.cell;
                NotifyBoxContext context = context_;
                card.cell->dropdownButtonBlock = [context, message, cell](int32_t index) {
                    choose(context, index, message, cell);
                };
                break;
            }
            case BoxStatus::kAgreed:
                card.cell->rightText = ConvertHelper::text("boxConverterForGroupTransfer_Agreed");
                break;
            case BoxStatus::kRefused:
                card.cell->rightText = ConvertHelper::text("boxConverForFriendAdd_Rejected");
                break;
            // A processed transfer reads as expired, where joinStatusText would give the general
            // word for processed. The answer block in choose uses the same text, so a rebuilt cell
            // reads alike.
            case BoxStatus::kProcessed:
                card.cell->rightText = ConvertHelper::text("boxConverterForGroupTransfer_Expired");
                break;
            default:
                break;
        }
        return card.cell;
    }

  private:
    static void choose(const NotifyBoxContext& context, int32_t index,
                       const std::shared_ptr<ZuBoxMessage>& message,
                       const std::weak_ptr<NotifyCellData>& cell) {
        if (cell.expired())
            return;
        // Ignore comes before the service test: without a service it still tells the cell, while
        // an answer can't be sent.
        if (index == 2) {
            ignoreEntry(context, message, cell);
            return;
        }
        if ((index != 0 && index != 1) || !context.service)
            return;
        const bool agree = index == 0;
        auto service = context.service;
        auto param = std::make_shared<nlohmann::json>(paramOf(*message));
        runNotifyOperation(
            [service, param, agree] { return service->replyGroupTransfer(*param, agree); },
            [context, message, cell, agree](ErrorPtr failure) {
                if (!failure) {
                    const int32_t status = agree ? BoxStatus::kAgreed : BoxStatus::kRefused;
                    storeStatus(context, *message, status);
                    finish(cell, ConvertHelper::text(agree ? "boxConverterForGroupTransfer_Agreed"
                                                           : "boxConverForFriendAdd_Rejected"));
                    return;
                }
                const auto code = notifyFailureCode(failure);
                // 401 and 481 both end the entry as expired; 402, which the join request stores as
                // kFull, gets no special treatment here.
                if (code && (*code == 481 || *code == 401)) {
                    storeStatus(context, *message, BoxStatus::kProcessed);
                    finish(cell, ConvertHelper::text("boxConverterForGroupTransfer_Expired"));
                }
                // Any other failure changes nothing and shows nothing.
            });
    }

    NotifyBoxContext context_;
};

}  // namespace

// Makes a fresh converter for the system type, with its own copy of the context. An unknown type
// gives a null pointer, which callers must test; a null cell, by contrast, comes from a known type
// whose parameters lack the list it needs.
std::shared_ptr<IBoxConverter> makeGroupBoxConverter(int32_t sysType,
                                                     const NotifyBoxContext& context) {
    switch (sysType) {
        case 200:
            return std::make_shared<BoxConverterForGroupAdd>(context);
        case 230:
            return std::make_shared<BoxConverterForGroupTransfer>(context);
        case 201:
            return std::make_shared<SimpleGroupConverter>(context, addAck);
        case 210:
            return std::make_shared<SimpleGroupConverter>(context, quit);
        case 220:
            return std::make_shared<SimpleGroupConverter>(context, managerAdd);
        case 221:
            return std::make_shared<SimpleGroupConverter>(context, managerRemove);
        case 225:
            return std::make_shared<SimpleGroupConverter>(context, memberAdd);
        case 226:
            return std::make_shared<SimpleGroupConverter>(context, memberRemove);
        case 231:
            return std::make_shared<SimpleGroupConverter>(context, transferAck);
        case 232:
            return std::make_shared<SimpleGroupConverter>(context, transferSuccess);
        case 240:
            return std::make_shared<SimpleGroupConverter>(context, disband);
        default:
            return nullptr;
    }
}

}  // namespace quenda::app
