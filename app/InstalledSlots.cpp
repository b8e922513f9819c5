/*
 * Builds one report on the slots of the running application. The first half describes the slot
 * structs: a specialisation of SlotsOf gives a struct a name for the report and a tuple that pairs
 * a label with a member pointer. The second half, installedSlots, starts at the delegate's hooks,
 * goes through the shared sessions to the main chat window, its left panel and the core, and
 * gathers it all in a single SlotReport. The specialisations stand before that function because
 * C++ wants an explicit specialisation declared before the first use that would instantiate the
 * template.
 */
#include "app/InstalledSlots.h"

#include "app/chat/ChatWindowInstall.h"
#include "app/chat/ChatWindowSlots.h"
#include "app/chat/V2ChatWindowController.h"
#include "app/kernel/GroupWindowSlots.h"
#include "app/kernel/ProfileWindowOperations.h"
#include "app/kernel/WindowSlots.h"
#include "app/leftpanel/LeftPanelViewController.h"
#include "app/leftpanel/SearchContainerViewController.h"
#include "app/lists/ContactListMenuController.h"
#include "app/lists/ListSession.h"
#include "app/shell/CoreHooks.h"
#include "app/shell/Facade.h"
#include "app/shell/UIManager.h"
#include "app/signin/SignInInstall.h"
#include "app/signin/UnconnectedViewController.h"
#include "model/assembly/SessionLinkAudit.h"
#include "model/session/BizFacade.h"

namespace quenda::slotwalk {

// The list is written by hand, here and in the specialisations below. Renaming a member breaks the
// build at its member pointer, but the label beside it is a plain string and has to be changed
// with it. A new member of the struct needs an entry of its own.
template <>
struct SlotsOf<app::LeftPanelServices> {
    using S = app::LeftPanelServices;
    // This is the label under which LeftPanelParts and the chat window's Parts list their
    // `services` slot, not the name of the type.
    static constexpr const char* name = "services";
    static constexpr auto list = std::tuple{
        slot("lists", &S::lists),           slot("groups", &S::groups),
        slot("topics", &S::topics),         slot("statistics", &S::statistics),
        slot("voice", &S::voice),           slot("currentUser", &S::currentUser),
    };
};

// Two of these slots, menuActions and searchParts, are factories. The list covers the factories
// themselves; installedSlots calls them and walks what they make.
template <>
struct SlotsOf<app::LeftPanelParts> {
    using S = app::LeftPanelParts;
    static constexpr const char* name = "LeftPanelParts";
    static constexpr auto list = std::tuple{
        slot("chatManager", &S::chatManager),
        slot("services", &S::services),
        slot("menuActions", &S::menuActions),
        slot("searchParts", &S::searchParts),
    };
};

template <>
struct SlotsOf<app::ContactMenuActions> {
    using S = app::ContactMenuActions;
    // The struct name matters in a report because labels repeat between structs: deleteFriend is
    // also in ProfileWindowOperations, and showGroupInfoWindow is also in GroupWindowSlots.
    static constexpr const char* name = "ContactMenuActions";
    static constexpr auto list = std::tuple{
        slot("getCachedGroupById", &S::getCachedGroupById),
        slot("isMyGroup", &S::isMyGroup),
        slot("isShowMailButtonForGroup", &S::isShowMailButtonForGroup),
        slot("isShowMailButtonForTopic", &S::isShowMailButtonForTopic),
        slot("sendMailsForGroup", &S::sendMailsForGroup),
        slot("sendMailsForTopic", &S::sendMailsForTopic),
        slot("showGroupInfoWindow", &S::showGroupInfoWindow),
        slot("showQuitGroupAlert", &S::showQuitGroupAlert),
        slot("disbandGroup", &S::disbandGroup),
        slot("deletePubNo", &S::deletePubNo),
        slot("deleteFriend", &S::deleteFriend),
        slot("modifyTopicName", &S::modifyTopicName),
        slot("onQuitTopic", &S::onQuitTopic),
        slot("updateTopicScheme", &S::updateTopicScheme),
        slot("updateGroupScheme", &S::updateGroupScheme),
        slot("setPubScheme", &S::setPubScheme),
        slot("showErrorTipSheet", &S::showErrorTipSheet),
        slot("showOperationError", &S::showOperationError),
        slot("showTipAlert", &S::showTipAlert),
        slot("sendStatisticData", &S::sendStatisticData),
    };
};

// Describes what the searchParts factory of LeftPanelParts makes, which installedSlots reaches
// through the pointer-like result of that call.
template <>
struct SlotsOf<app::SearchContainerParts> {
    using S = app::SearchContainerParts;
    static constexpr const char* name = "SearchContainerParts";
    static constexpr auto list = std::tuple{
        slot("currentUser", &S::currentUser),
        slot("unconnected", &S::unconnected),
        slot("showBindDeviceWindow", &S::showBindDeviceWindow),
        slot("startChat", &S::startChat),
        slot("searchPage", &S::searchPage),
    };
};

template <>
struct SlotsOf<app::ListSession> {
    using S = app::ListSession;
    // The label currentUser stands in four of the lists (LeftPanelServices, SearchContainerParts,
    // this one and the login Session), so only the struct's name tells them apart.
    static constexpr const char* name = "ListSession";
    static constexpr auto list = std::tuple{
        slot("currentUser", &S::currentUser),
        slot("openChatUnreadCount", &S::openChatUnreadCount),
    };
};

template <>
struct SlotsOf<app::ChatWindowSlots> {
    using S = app::ChatWindowSlots;
    // As with "services", the name repeats a slot label, here the windowSlots entry of
    // V2ChatWindowController::Parts.
    static constexpr const char* name = "windowSlots";
    static constexpr auto list = std::tuple{
        slot("chatPage", &S::chatPage),
        slot("appCenter", &S::appCenter),
        slot("compose", &S::compose),
        slot("rightPanel", &S::rightPanel),
        slot("leftPanel", &S::leftPanel),
        slot("titleBarSearch", &S::titleBarSearch),
        slot("homePage", &S::homePage),
        slot("friendInfo", &S::friendInfo),
        slot("groupInfo", &S::groupInfo),
        slot("topicInfo", &S::topicInfo),
        slot("notifyBox", &S::notifyBox),
        slot("publicInfo", &S::publicInfo),
        slot("userInfo", &S::userInfo),
        slot("boxRowLogic", &S::boxRowLogic),
        slot("closeEmotionPicker", &S::closeEmotionPicker),
        slot("groupMembers", &S::groupMembers),
        slot("topicMembers", &S::topicMembers),
    };
};

template <>
struct SlotsOf<app::V2ChatWindowController::Parts> {
    using S = app::V2ChatWindowController::Parts;
    // Parts is a nested type, so its name carries the class as well; "Parts" alone would not say
    // whose parts they are.
    static constexpr const char* name = "V2ChatWindowController::Parts";
    static constexpr auto list = std::tuple{
        slot("chatManager", &S::chatManager),
        slot("services", &S::services),
        slot("navigator", &S::navigator),
        slot("windowSlots", &S::windowSlots),
        slot("actions", &S::actions),
        slot("sheets", &S::sheets),
        slot("clock", &S::clock),
        slot("onMiniaturize", &S::onMiniaturize),
    };
};

template <>
struct SlotsOf<app::ProfileWindowOperations> {
    using S = app::ProfileWindowOperations;
    static constexpr const char* name = "ProfileWindowOperations";
    static constexpr auto list = std::tuple{
        slot("showUserInfoWindow", &S::showUserInfoWindow),
        slot("showPersonInfoWindow", &S::showPersonInfoWindow),
        slot("deleteFriend", &S::deleteFriend),
        slot("showPubInfoWindow", &S::showPubInfoWindow),
        slot("showAddFriendWindow", &S::showAddFriendWindow),
    };
};

template <>
struct SlotsOf<app::GroupWindowSlots> {
    using S = app::GroupWindowSlots;
    static constexpr const char* name = "GroupWindowSlots";
    static constexpr auto list = std::tuple{
        slot("selectTeamSheet", &S::selectTeamSheet),
        slot("discussGroupWindow", &S::discussGroupWindow),
        slot("renameTopicSheet", &S::renameTopicSheet),
        slot("showGroupInfoWindow", &S::showGroupInfoWindow),
        slot("showAddGroupMember", &S::showAddGroupMember),
        slot("showCreateGroupWindow", &S::showCreateGroupWindow),
        slot("refreshGroupInfoWindow", &S::refreshGroupInfoWindow),
    };
};

template <>
struct SlotsOf<app::LoginAuth2Controller::Session> {
    using S = app::LoginAuth2Controller::Session;
    static constexpr const char* name = "LoginAuth2Controller::Session";
    static constexpr auto list = std::tuple{
        slot("currentUser", &S::currentUser),
        slot("getLoginPassport", &S::getLoginPassport),
        slot("zuSign", &S::zuSign),
    };
};

}  // namespace quenda::slotwalk

namespace quenda::app {

// Calling this is more than a read: it runs the left panel's factories once more, so their results
// are made anew for the walk and dropped afterwards. A missing window or panel does not stop it;
// the gap is noted and the remaining structs are still visited.
slotwalk::SlotReport installedSlots(const AppDelegate& delegate) {
    slotwalk::SlotReport report = hookSlots(delegate.hooks());
    // These four are reached through static or free functions and need no window, so they are
    // walked before the window is looked up.
    report.walk(ListSession::current());
    report.walk(ProfileWindowOperations::shared());
    report.walk(GroupWindowSlots::shared());
    report.walk(bindDeviceWindowSession());
    auto ui = Facade::sharedInstance().uiManager();
    // A missing UI manager and a failed window lookup both end as a null `window`, so one branch
    // below reports both.
    auto window = ui ? mainChatWindowController(ui->windows().find(WindowKinds::kMainChat)) : nullptr;
    if (!window) {
        report.missing("the main chat window");
    } else {
        report.walk(window->parts());
        // The cast is made on the address because a failed pointer cast yields null, which can be
        // reported, while a failed reference cast would throw std::bad_cast.
        auto* panel = dynamic_cast<LeftPanelViewController*>(&window->leftPanelViewController());
        if (!panel) {
            report.missing("the main chat window's left panel");
        } else {
            // The parts are walked before the factories are called. The factories' own slots are
            // on that list, so the tests below only guard the calls.
            const LeftPanelParts& parts = panel->parts();
            report.walk(parts);
            // What the panel's factories make, as they made it when the panel was built.
            if (parts.menuActions)
                report.walk(parts.menuActions(), "LeftPanelParts.menuActions()");
            // There are two tests here: the first that the factory is set, the second that its
            // result can be dereferenced.
            if (parts.searchParts) {
                if (auto search = parts.searchParts())
                    report.walk(*search, "LeftPanelParts.searchParts()");
            }
        }
    }
    // This stands outside the window branches, so the core's links are in the report even when the
    // main chat window or its panel is missing.
    BizFacade& core = BizFacade::sharedInstance();
    report.add(sessionSlots(core.bizFacadeImp(), core.zuServerManager()));
    return report;
}

}  // namespace quenda::app
