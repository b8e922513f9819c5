/*
 * Builds the context menu for contact rows, settles for each row which entries show, and carries
 * out the chosen one. buildMenu creates the entries with a tag each, processMenuItem shows, ticks
 * or retitles them from the kind and state of the row's character, and processMenuOperation turns
 * a clicked tag into a call on the ContactMenuActions callbacks. Those callbacks may be left unset
 * and are tested before use. Replies to the scheme updates are passed to the main thread before
 * they touch the interface.
 */
#include "app/lists/ContactListMenuController.h"

#include <QAction>

#include "app/lists/ListItems.h"
#include "app/lists/TextFormat.h"
#include "app/lists/ListSession.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMUser.h"
#include "platform/ui/OnMain.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

namespace {

QString menuText(const char* key) {
    return ui::localized(QString::fromLatin1(key));
}

// Runs the work on the main thread while the controller lives.
void onMainWhileAlive(const std::shared_ptr<bool>& alive, std::function<void()> work) {
    ui::onMain(std::weak_ptr<bool>(alive), std::move(work));
}

}  // namespace

ContactListMenuController::ContactListMenuController(ContactMenuActions actions)
    : actions_(std::move(actions)) {
    // Runs once actions_ is set and the base is built. A virtual call made from here resolves to
    // this class's overrides, which it would not do from the base constructor.
    init();
}

ContactListMenuController::~ContactListMenuController() = default;

// Entries for all kinds of rows are made at once; showing the right ones is left to
// processMenuItem. The caller owns the menu.
std::unique_ptr<QMenu> ContactListMenuController::buildMenu() {
    auto menu = std::make_unique<QMenu>();
    QMenu* top = menu.get();
    addContextMenu(top, menuText("contactListMenuController_SendMail"), SendMail);
    addContextMenu(top, menuText("contactListMenuController_SessionStick"), SessionStick);
    addContextMenu(top, menuText("contactListMenuController_ConversationRemove"),
                   ConversationRemove);
    addContextMenu(top, menuText("contactListMenuController_TopicModifyName"), TopicModifyName);
    addContextMenu(top, menuText("contactListMenuController_GroupSetting"), GroupSetting);
    QAction* schemes =
        addContextMenu(top, menuText("contactListMenuController_MsgSetting"), MsgSetting);
    // The submenu is a child of top and so is destroyed with it. Its three entries are checkable
    // because processMenuItem ticks the one that matches the current scheme.
    auto* submenu = new QMenu(top);
    addContextMenu(submenu, menuText("contactListMenuController_MsgSettingNotify"),
                   MsgSettingNotify)
        ->setCheckable(true);
    addContextMenu(submenu, menuText("contactListMenuController_MsgSettingShowNum"),
                   MsgSettingShowNum)
        ->setCheckable(true);
    addContextMenu(submenu, menuText("contactListMenuController_MsgSettingBlock"), MsgSettingBlock)
        ->setCheckable(true);
    schemes->setMenu(submenu);
    addContextMenu(top, menuText("contactListMenuController_TopicQuit"), TopicQuit);
    addContextMenu(top, menuText("contactListMenuController_QuitGroup"), QuitGroup);
    addContextMenu(top, menuText("contactListMenuController_DisbandGroup"), DisbandGroup);
    addContextMenu(top, menuText("contactListMenuController_DeletePubNo"), DeletePubNo);
    addContextMenu(top, menuText("contactListMenuController_DeleteFriend"), DeleteFriend);
    addContextMenu(top, menuText("contactListMenuController_MsgScheme_Block"), MsgSchemeBlock);
    return menu;
}

// Gives the scheme that a click writes for a group. Tags outside the three settings fall back to
// 1, so a caller that must tell them apart has to filter them first.
int32_t ContactListMenuController::menuTagToGroupSchema(int64_t tag) {
    switch (tag) {
        case MsgSettingNotify: return 1;
        case MsgSettingShowNum: return 4;
        case MsgSettingBlock: return 3;
        default: return 1;
    }
}

bool ContactListMenuController::isMenuTagMatchingGroupScheme(int64_t tag, int32_t scheme) {
    // The parent entry would map to 1 through the default case and be ticked for a group with
    // scheme 1, so it is ruled out first.
    if (tag == MsgSetting) {
        return false;
    }
    // Scheme 2 counts as 4 for the tick: MsgSettingShowNum then gives 4 == 4 and is ticked, while
    // MsgSettingNotify gives 1 and MsgSettingBlock gives 3. A click never writes 2.
    return menuTagToGroupSchema(tag) == (scheme == 2 ? 4 : scheme);
}

bool ContactListMenuController::isOnline() {
    const auto user = ListSession::current().user();
    // No current user, or a status type of 5, counts as not online; other status types count as
    // online.
    return user != nullptr && user->statusType() != 5;
}

void ContactListMenuController::processMenuItem(QAction* item, const TableItem& data) {
    MenuController::processMenuItem(item, data);
    // A tick set for an earlier row would otherwise stay on when no case sets it for this one.
    item->setChecked(false);
    if (!data || !getCharacterFromDataBlock) {
        return;
    }
    if (const auto character = getCharacterFromDataBlock(data)) {
        processMenuItem(item, *character);
    }
}

void ContactListMenuController::processMenuItem(QAction* item, const ZuBMBaseCharacter& c) {
    // Hidden until a case shows it, so a tag without a case or a condition that is not met leaves
    // the entry out.
    item->setVisible(false);
    const int64_t tag = tagOf(item);
    const auto* group = asGroup(&c);
    const auto* topic = asTopic(&c);
    const auto* pub = asPublicAccount(&c);
    const bool member = c.relation() == 2;
    // Gives the group from the cache rather than the row's own object, and only if it is cached,
    // has a nonzero scheme and isMyGroup confirms it. An unset callback gives null, which hides
    // the entries that depend on it.
    const auto myGroup = [&]() -> std::shared_ptr<ZuBMGroup> {
        if (group == nullptr || !actions_.getCachedGroupById) {
            return nullptr;
        }
        auto cached = actions_.getCachedGroupById(c.uid());
        const bool mine = actions_.isMyGroup && actions_.isMyGroup(c.uid());
        return cached != nullptr && cached->scheme() != 0 && mine ? cached : nullptr;
    };
    switch (tag) {
        case MsgSetting:
        case MsgSettingNotify:
        case MsgSettingShowNum:
        case MsgSettingBlock:
            // The parent entry and its three choices share these conditions, so they appear
            // together or not at all. A topic must still exist; a group needs a nonzero scheme.
            if (!member) {
                break;
            }
            if (topic != nullptr && topic->isExisting()) {
                item->setVisible(true);
                item->setChecked(isMenuTagMatchingTopicScheme(tag, topic->scheme()));
            } else if (group != nullptr && group->scheme() != 0) {
                item->setVisible(true);
                item->setChecked(isMenuTagMatchingGroupScheme(tag, group->scheme()));
            }
            break;
        case TopicModifyName:
        case TopicQuit:
            item->setVisible(member && topic != nullptr && topic->isExisting());
            break;
        case GroupSetting:
            item->setVisible(myGroup() != nullptr);
            break;
        // Quit and disband split on the cached owner: the owner is offered disbanding, other
        // members quitting, and no row gets both.
        case QuitGroup: {
            const auto cached = myGroup();
            item->setVisible(cached != nullptr &&
                             cached->owner() != ListSession::current().userUid());
            break;
        }
        case DisbandGroup: {
            const auto cached = myGroup();
            item->setVisible(cached != nullptr &&
                             cached->owner() == ListSession::current().userUid());
            break;
        }
        case DeletePubNo:
            // A set lowest bit rules deletion out: a value of 6 (binary 110) shows the entry, 7
            // (binary 111) hides it.
            item->setVisible(pub != nullptr && (pub->funcValue() & 1) == 0);
            break;
        case MsgSchemeBlock:
            if (pub != nullptr) {
                item->setVisible(true);
                // The text is set each time because one entry serves both directions: scheme 3
                // offers lifting the block, another scheme offers blocking.
                item->setText(pub->scheme() == 3
                                  ? menuText("contactListMenuController_MsgScheme_NotBlock")
                                  : menuText("contactListMenuController_MsgScheme_Block"));
            }
            break;
        case SendMail:
            // Groups and topics share this entry, so its text is replaced along with its
            // visibility. The callback decides whether it shows; while unset, the entry stays
            // hidden.
            if (group != nullptr && actions_.isShowMailButtonForGroup &&
                actions_.isShowMailButtonForGroup(*group)) {
                item->setVisible(true);
                item->setText(menuText("v2ChatEditorViewController_GroupSendMailTip"));
            } else if (topic != nullptr && actions_.isShowMailButtonForTopic &&
                       actions_.isShowMailButtonForTopic(*topic)) {
                item->setVisible(true);
                item->setText(menuText("v2ChatEditorViewController_SendMailTip"));
            }
            break;
        default:
            break;  // pin, removal and friend deletion are the owning list's
    }
}

void ContactListMenuController::defaultMenuItemOperation(QAction* item, const TableItem& data) {
    MenuController::defaultMenuItemOperation(item, data);
    if (!getCharacterFromDataBlock) {
        return;
    }
    processMenuOperation(getCharacterFromDataBlock(data), tagOf(item));
}

void ContactListMenuController::processMenuOperation(
    const std::shared_ptr<ZuBMBaseCharacter>& character, int64_t tag) {
    // The relation is read again at the click and applies to every tag, also to those such as
    // DeletePubNo that processMenuItem shows without looking at it. A null character from the data
    // block ends here too.
    if (!character || character->relation() != 2) {
        return;
    }
    auto group = asGroup(character);
    auto topic = asTopic(character);
    auto pub = asPublicAccount(character);
    // Runs an action only if it is set, so an entry without its callback does nothing.
    const auto call = [](const auto& action, auto&&... args) {
        if (action) {
            action(std::forward<decltype(args)>(args)...);
        }
    };
    switch (tag) {
        case TopicModifyName:
            if (topic) {
                call(actions_.modifyTopicName, topic,
                     view != nullptr ? view->window() : nullptr);
            }
            break;
        case GroupSetting:
            if (group) {
                call(actions_.showGroupInfoWindow, group, 2);
            }
            break;
        case MsgSettingNotify:
        case MsgSettingShowNum:
        case MsgSettingBlock:
            if (topic) {
                applyTopicMessageSetting(tag, topic);
            } else if (group) {
                applyGroupMessageSetting(tag, group);
            }
            break;
        case TopicQuit:
            if (topic) {
                call(actions_.onQuitTopic, topic);
            }
            break;
        case QuitGroup:
            if (group) {
                call(actions_.showQuitGroupAlert, group);
            }
            break;
        case DisbandGroup:
            if (group) {
                call(actions_.disbandGroup, group);
            }
            break;
        case DeletePubNo:
            if (pub) {
                call(actions_.deletePubNo, pub);
            }
            break;
        case DeleteFriend:
            // The person test is only a filter; the callback receives the character as it was
            // passed in.
            if (asPerson(character.get()) != nullptr) {
                call(actions_.deleteFriend, character);
            }
            break;
        case MsgSchemeBlock:
            if (pub) {
                blockPub(pub);
            }
            break;
        case SendMail:
            sendMail(character);
            break;
        default:
            break;
    }
}

void ContactListMenuController::applyTopicMessageSetting(int64_t tag,
                                                         const std::shared_ptr<ZuBMTopic>& topic) {
    if (!actions_.updateTopicScheme) {
        return;
    }
    const std::shared_ptr<bool> alive = alive_;
    // Copied so that the reply handler does not reach into actions_. Success needs no step here,
    // since processMenuItem works the tick out from the topic's own scheme.
    auto show = actions_.showErrorTipSheet;
    actions_.updateTopicScheme(
        topic->uid(), menuTagToTopicSchema(tag), Completion<void>([alive, show](ErrorPtr error) {
            if (error) {
                onMainWhileAlive(alive, [show] {
                    if (show) {
                        show(menuText("contactListMenuController_StrErrorTip"));
                    }
                });
            }
        }));
}

void ContactListMenuController::applyGroupMessageSetting(int64_t tag,
                                                         const std::shared_ptr<ZuBMGroup>& group) {
    if (!actions_.updateGroupScheme) {
        return;
    }
    const std::shared_ptr<bool> alive = alive_;
    // A group failure hands the error itself to the callback, where a topic failure shows a fixed
    // text. Choosing MsgSettingShowNum, for instance, sends scheme 4.
    auto show = actions_.showOperationError;
    actions_.updateGroupScheme(
        group->uid(), menuTagToGroupSchema(tag), Completion<void>([alive, show](ErrorPtr error) {
            if (error) {
                onMainWhileAlive(alive, [show, error] {
                    if (show) {
                        show(error);
                    }
                });
            }
        }));
}

// Lets a mail click through and records it, or refuses a repeat for the same uid within the limit.
// Only the last accepted uid is kept, so quick clicks on A, B and A again all pass. Call it only
// when about to send, as acceptance changes the state.
bool ContactListMenuController::isCanClickMail(int64_t uid,
                                               std::chrono::system_clock::time_point now) {
    if (lastClickByUid_ != 0 && lastClickMailDate_) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(now - *lastClickMailDate_).count();
        // The limit is inclusive and the seconds are truncated, so a repeat 0.9 seconds past it is
        // still refused. A refusal leaves the stored time alone, so impatient clicking does not
        // lengthen the wait.
        if (seconds <= kMailThrottleSeconds && uid == lastClickByUid_) {
            LogHelper::logWithLevel(1, textf("clickMailBtn:second=%d;uid=%lld;lastuid=%lld",
                                                   static_cast<int>(seconds), static_cast<long long>(uid), static_cast<long long>(lastClickByUid_)));
            return false;
        }
    }
    lastClickMailDate_ = now;
    lastClickByUid_ = uid;
    return true;
}

void ContactListMenuController::sendMail(const std::shared_ptr<ZuBMBaseCharacter>& character) {
    // The checks run from the account to the row, and the first to fail ends the attempt. The two
    // account checks explain themselves with a tip; the later ones return silently.
    if (!isOnline()) {
        if (actions_.showTipAlert) {
            actions_.showTipAlert(menuText("v2ChatViewController_OfflineSendMailTip"));
        }
        return;
    }
    const auto user = ListSession::current().user();
    if (user == nullptr || !user->authed()) {
        if (actions_.showTipAlert) {
            actions_.showTipAlert(menuText("contactListMenuController_UnbindSendMailTips"));
        }
        return;
    }
    const bool isGroup = asGroup(character.get()) != nullptr;
    const bool isTopic = asTopic(character.get()) != nullptr;
    // The throttle is asked last, so an attempt turned down for another reason does not use up the
    // click.
    if ((!isGroup && !isTopic) || !isCanClickMail(character->uid())) {
        return;
    }
    if (isGroup && actions_.sendMailsForGroup) {
        actions_.sendMailsForGroup(character->uid());
    } else if (isTopic && actions_.sendMailsForTopic) {
        actions_.sendMailsForTopic(character->uid());
    }
    // Reported for each click that got past the throttle, whether or not a send callback was set.
    if (actions_.sendStatisticData) {
        actions_.sendStatisticData(
            "sendMail", textf("%s_menuitem=click currentUid=%lld", isGroup ? "group" : "topic",
                                    static_cast<long long>(user->uid())));
    }
}

void ContactListMenuController::blockPub(const std::shared_ptr<ZuBMPublicAccount>& pub) {
    if (!actions_.setPubScheme) {
        return;
    }
    const std::shared_ptr<bool> alive = alive_;
    auto show = actions_.showOperationError;
    actions_.setPubScheme(
        pub, Completion<int64_t>([this, alive, show](int64_t result, ErrorPtr error) {
            // An error takes precedence and result is then not looked at. Without an error, a
            // result other than 200 changes nothing in the menu.
            if (error) {
                onMainWhileAlive(alive, [show, error] {
                    if (show) {
                        show(error);
                    }
                });
            } else if (result == 200) {
                onMainWhileAlive(alive, [this] { changeMenuItemTitle(); });
            }
        }));
}

void ContactListMenuController::changeMenuItemTitle() {
    // Walking the top level is enough, because buildMenu adds this entry there and not in the
    // submenu. The text lasts until processMenuItem next sets it from a service account's scheme.
    for (QAction* item : menu()->actions()) {
        if (tagOf(item) == MsgSchemeBlock) {
            item->setText(menuText("contactListMenuController_MsgScheme_Block"));
        }
    }
}

}  // namespace quenda::app
