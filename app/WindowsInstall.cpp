/*
 * Runs the install functions of the window families one after another. Families that need the
 * delegate's hooks get them as an argument, either the `ui` part or the whole struct; the others
 * are called without it. The struct belongs to the caller and is filled in place.
 */
#include "app/WindowsInstall.h"

#include "app/chat/ChatWindowInstall.h"
#include "app/chat/compose/ComposeExtras.h"
#include "app/chat/compose/ComposeSlot.h"
#include "app/chat/panes/AppCenterViewController.h"
#include "app/chat/panes/HomePageViewController.h"
#include "app/chatpage/ChatPageSlot.h"
#include "app/chatpage/ChatRightPanelViewController.h"
#include "app/chatpage/HistoryWindows.h"
#include "app/chatpage/V2ChatPublicAccountPanelViewController.h"
#include "app/cloudfiles/FileTabInstall.h"
#include "app/groups/GroupWindowsInstall.h"
#include "app/leftpanel/LeftPanelViewController.h"
#include "app/notifybox/NotifyBoxInstall.h"
#include "app/profiles/ProfileWindows.h"
#include "app/search/SearchWindows.h"
#include "app/shell/Facade.h"
#include "app/shell/WindowActionsInstall.h"
#include "app/signin/SignInInstall.h"

namespace quenda::app {

void installWindows(AppDelegate::Hooks& hooks) {
    installSignInWindows(hooks.ui);
    installLeftPanel();
    installProfileWindows();
    installSearchWindows();
    installChatPage(chatPageSupply());
    installChatRightPanel();
    // The navigator is taken from the Facade during the install, here and for the compose extras,
    // so the Facade must be able to supply it before the delegate exists.
    installHistoryWindows(sessionHistory, Facade::sharedInstance().navigator());
    installPublicAccountPanel();
    installCloudFiles(hooks);
    installComposeEditor();
    installHomePage();
    installAppCenter();
    installComposeExtras(Facade::sharedInstance().navigator(), sessionEmoticons);
    installChatWindows(hooks.ui);
    installNotifyBox(hooks);
    installGroupWindows();
    installWindowActions(hooks);
}

}  // namespace quenda::app
