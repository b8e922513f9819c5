#include "app/leftpanel/LeftPanelInstall.h"

#include "app/leftpanel/LeftPanelViewController.h"
#include "app/chat/ChatManager.h"
#include "app/chat/ChatWindowSlots.h"
#include "app/kernel/GroupWindowSlots.h"
#include "app/kernel/Navigator.h"
#include "app/kernel/ProfileWindowOperations.h"
#include "app/kernel/SessionServices.h"
#include "app/leftpanel/SearchContainerViewController.h"
#include "app/leftpanel/TitleBarViewController.h"
#include "app/lists/ListSession.h"
#include "app/search/SearchViewController.h"
#include "app/services/GroupsService.h"
#include "app/services/ListsService.h"
#include "app/services/SearchService.h"
#include "app/services/StatisticsService.h"
#include "app/shell/Facade.h"
#include "app/shell/UIManager.h"
#include "app/shell/UIOperations.h"
#include "app/signin/SignInInstall.h"
#include "app/signin/UnconnectedViewController.h"
#include "model/entity/ZuBMConversation.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTopic.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "platform/foundation/Exception.h"
#include "platform/ui/StringTable.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {

namespace {

// Runs an operation that answers its error in the background; the completion hears it.
void leftPanelOperationInBackground(std::function<Result<void>()> operation,
                                    Completion<void> done) {
    ExecutionHelper::defaultQueue()->addOperation(
        [operation = std::move(operation), done = std::move(done)]() mutable {
            ErrorPtr error;
            try {
                error = operation().errorOrNull();
            } catch (const Exception& exception) {
                error = makeError("LeftPanel", -1, exception.reason());
            }
            done(std::move(error));
        });
}

// Opens a chat the way the window's lists do: through the chat manager, whose session lists it
// below the pinned chats and shows it.
std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> startChatThroughManager(
    std::weak_ptr<ChatManager> weakManager) {
    return [weakManager](std::shared_ptr<ZuBMBaseCharacter> character) {
        if (auto manager = weakManager.lock(); manager && character) {
            manager->startChat(character);
        }
    };
}

// The shared object behind a character the lists hand out by reference.
template <class Character>
std::shared_ptr<Character> sharedOf(const Character& character) {
    return std::static_pointer_cast<Character>(
        std::const_pointer_cast<ZuBMBaseCharacter>(character.shared_from_this()));
}

// The search results of the signed-in session.
std::unique_ptr<SearchViewController> sessionSearchPage(const CoreAccess& core) {
    return makeSearchPage(std::make_shared<CoreSearchService>(CoreSearchService::Managers{
                              core.persons, core.groups, core.topics, core.publicAccounts,
                              core.staff, core.messages}),
                          searchPageActions());
}

}  // namespace

LeftPanelServices leftPanelServices(const CoreAccess& core) {
    LeftPanelServices services;
    services.lists = std::make_shared<CoreListsService>(CoreListsService::Managers{
        core.persons, core.publicAccounts, core.staff, core.conversations});
    services.groups = std::make_shared<CoreGroupsService>(core.groups);
    services.topics = std::make_shared<CoreTopicsService>(core.topics);
    services.statistics = std::make_shared<CoreStatisticsService>(core.statistics);
    services.currentUser = [core] { return core.currentUser(); };
    return services;
}

void installLeftPanel() {
    // The search above the app centre: its results in a popover, a confirmed chat opened as the
    // left panel's search opens it.
    ChatWindowSlots::shared().titleBarSearch =
        [](const ChatSlotDeps& deps) -> std::unique_ptr<ITitleBarSearch> {
        TitleBarParts parts;
        parts.searchViewController = sessionSearchPage(CoreAccess::current());
        parts.startChat = startChatThroughManager(deps.chatManager);
        return std::make_unique<TitleBarViewController>(std::move(parts), deps.parent);
    };

    // The window operations of the panel's menus, carried out by the UI manager.
    std::shared_ptr<INavigator> navigator = Facade::sharedInstance().navigator();
    ChatWindowSlots::shared().leftPanel =
        [navigator](const ChatSlotDeps& deps) -> std::unique_ptr<ILeftPanel> {
        const CoreAccess core = CoreAccess::current();
        LeftPanelParts parts;
        parts.chatManager = deps.chatManager;
        parts.services = leftPanelServices(core);
        parts.services.voice = deps.services ? deps.services->voice() : nullptr;
        auto groups = core.groups;
        auto topics = core.topics;
        auto pubs = core.publicAccounts;
        auto statistics = parts.services.statistics;
        parts.menuActions = [groups, topics, pubs, navigator, statistics] {
            ContactMenuActions actions;
            // "Send mail" to a group's or a discussion group's staff, as the chat header's mail
            // button: offered where the UI manager's rule allows it, carried out by it.
            actions.isShowMailButtonForGroup = [](const ZuBMGroup& group) {
                auto ui = Facade::sharedInstance().uiManager();
                return ui && ui->operations().isShowMailButtonForGroup(sharedOf(group));
            };
            actions.isShowMailButtonForTopic = [](const ZuBMTopic& topic) {
                auto ui = Facade::sharedInstance().uiManager();
                return ui && ui->operations().isShowMailButtonForTopic(sharedOf(topic));
            };
            actions.sendMailsForGroup = [](int64_t groupId) {
                if (auto ui = Facade::sharedInstance().uiManager())
                    ui->operations().sendMailsForGroup(groupId);
            };
            actions.sendMailsForTopic = [](int64_t topicId) {
                if (auto ui = Facade::sharedInstance().uiManager())
                    ui->operations().sendMailsForTopic(topicId);
            };
            actions.sendStatisticData = [statistics](const std::string& type,
                                                     const std::string& detail) {
                if (statistics)
                    statistics->sendStatisticData(type, detail);
            };
            actions.showErrorTipSheet = [navigator](const QString& text) {
                navigator->showErrorTipSheetModalForChatWindow(text);
            };
            actions.onQuitTopic = [navigator](std::shared_ptr<ZuBMTopic> topic) {
                navigator->onQuitTopic(topic);
            };
            actions.modifyTopicName = [navigator](std::shared_ptr<ZuBMTopic> topic,
                                                  QWidget* parent) {
                navigator->modifyTopicName(topic, parent);
            };
            actions.showGroupInfoWindow = [](std::shared_ptr<ZuBMGroup> group, int tab) {
                if (auto& show = GroupWindowSlots::shared().showGroupInfoWindow)
                    show(std::move(group), tab);
            };
            actions.showQuitGroupAlert = [navigator](std::shared_ptr<ZuBMGroup> group) {
                navigator->showQuitGroupAlert(group);
            };
            actions.disbandGroup = [navigator](std::shared_ptr<ZuBMGroup> group) {
                navigator->disbandGroup(group);
            };
            actions.deleteFriend = [](std::shared_ptr<ZuBMBaseCharacter> person) {
                if (auto& remove = ProfileWindowOperations::shared().deleteFriend)
                    remove(person);
            };
            actions.deletePubNo = [navigator](std::shared_ptr<ZuBMPublicAccount> account) {
                navigator->deletePubNo(account);
            };
            actions.showTipAlert = [navigator](const QString& informative) {
                navigator->showCommonForAlertSomeTips(ui::localized(QStringLiteral("global_Tip")),
                                                      informative);
            };
            actions.showOperationError = [navigator](ErrorPtr error) {
                if (error)
                    LogHelper::logError(*error);
                navigator->showErrorTipSheetModalForChatWindow(
                    ui::localized(QStringLiteral("contactListMenuController_StrErrorTip")));
            };
            if (groups) {
                actions.getCachedGroupById = [groups](int64_t id) {
                    return groups->getCachedGroupById(GroupId(id));
                };
                actions.isMyGroup = [groups](int64_t id) { return groups->isMyGroup(GroupId(id)); };
                actions.updateGroupScheme = [groups](int64_t id, int32_t scheme,
                                                     Completion<void> done) {
                    leftPanelOperationInBackground(
                        [groups, id, scheme] {
                            return groups->updateGroupScheme(GroupId(id), scheme);
                        },
                        std::move(done));
                };
            }
            if (topics) {
                actions.updateTopicScheme = [topics](int64_t id, int32_t scheme,
                                                     Completion<void> done) {
                    leftPanelOperationInBackground(
                        [topics, id, scheme] {
                            return topics->updateTopicScheme(TopicId(id), scheme);
                        },
                        std::move(done));
                };
            }
            if (pubs) {
                actions.setPubScheme = [pubs](std::shared_ptr<ZuBMPublicAccount> pub,
                                              Completion<int64_t> done) {
                    pubs->setPubAccountMessageSchemeByID(
                        PublicAccountId(pub->uid()), pub->scheme() == 3 ? 1 : 3,
                        [done = std::move(done)](auto result, ErrorPtr error) mutable {
                            done(error ? 0 : result.value_or(0), error);
                        });
                };
            }
            return actions;
        };
        std::weak_ptr<ChatManager> weakManager = deps.chatManager;
        parts.searchParts = [core, weakManager] {
            auto search = std::make_unique<SearchContainerParts>();
            search->currentUser = [core] { return core.currentUser(); };
            // The disconnected bar's relogin, refused with 402, relaunches through the UI
            // manager (which ends the cloud-file transfers first); the device-binding banner
            // opens the UI manager's authorisation prompt.
            search->unconnected = makeUnconnectedView(nullptr);
            search->showBindDeviceWindow = [] {
                if (auto ui = Facade::sharedInstance().uiManager())
                    ui->showBindDeviceWindow();
            };
            search->startChat = startChatThroughManager(weakManager);
            search->searchPage = sessionSearchPage(core);
            return search;
        };
        ListSession& session = ListSession::current();
        session.currentUser = [core] { return core.currentUser(); };
        session.openChatUnreadCount =
            [weakManager](const ZuBMBaseCharacter& character) -> std::optional<int64_t> {
            auto manager = weakManager.lock();
            if (!manager || !manager->session()) {
                return std::nullopt;
            }
            auto context = manager->session()->getCachedContext(sharedOf(character));
            if (!context || !context->conversation()) {
                return std::nullopt;
            }
            return context->conversation()->unReadCount();
        };
        auto panel = std::make_unique<LeftPanelViewController>(std::move(parts), deps.parent);
        return panel;
    };
}

}  // namespace quenda::app
