#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/kernel/SessionListener.h"
#include "app/search/AddFinishController.h"
#include "app/search/FindPublicViewController.h"
#include "runtime/events/ResourceHost.h"
#include "platform/foundation/Error.h"

class QDialog;
class QPushButton;
class QTabWidget;

namespace quenda {
class IEventSource;
class ZuBMGroup;
class ZuBMPerson;
}  // namespace quenda

namespace quenda::app {

class FindGroupViewController;
class FindPersonViewController;

// What the add window needs of the session. The look-ups run on a background queue and may
// throw the core's exceptions (a server refusal carries the server's error).
struct AddWindowServices {
    std::function<bool()> isOnline;
    std::function<int64_t()> currentUserId;
    // A person by account name (type 1) or e-mail address (type 2).
    std::function<std::shared_ptr<ZuBMPerson>(const std::string& text, uint32_t type)> findFriend;
    std::function<bool(int64_t groupId)> isMyGroup;
    // Loads the group from the server and answers the cached group (null: none).
    std::function<std::shared_ptr<ZuBMGroup>(int64_t groupId)> loadGroup;
    // The add-contact sheet for a person; its result code is the add outcome (0 added, 1 failed,
    // 2 waiting, 4 refuses, 5 no account, 6 already a contact, 9 cancelled).
    std::function<QDialog*(std::shared_ptr<ZuBMPerson>, QWidget* parent)> makeAddPersonSheet;
    // The join-group window for a group (shown by the add window).
    std::function<QWidget*(std::shared_ptr<ZuBMGroup>)> makeJoinGroupWindow;
    AddFinishController::Session finish;
    FindPublicViewController::Session publicPage;
};

// The add window: three tabs (person, group, service account) and one go button that first
// searches and, once something was found, adds the person or joins the group. A preset person
// or group is searched at once, and with fastskip handed on as soon as it is shown.
//
// Look-ups may overlap (each press of go starts one): only the latest one's result or failure is
// shown, on the tab that started it.
class AddController : public QWidget {
  public:
    static constexpr int kTabPerson = 0;
    static constexpr int kTabGroup = 1;
    static constexpr int kTabPublic = 2;
    static constexpr int kResultHeight = 50;
    static constexpr int kPublicHeight = 150;
    static constexpr int kOfflineStatus = 5;
    static constexpr uint64_t kFindPersonErrorTag = 10100000;

    explicit AddController(AddWindowServices services, QWidget* parent = nullptr);
    ~AddController() override;

    // Presets, before windowDidLoad.
    void setFastskip(bool fastskip) { fastskip_ = fastskip; }
    void setFriendInfo(const std::string& userName) { friendInfo_ = userName; }
    void setGroupInfo(int64_t groupId) { groupInfo_ = groupId; }
    void setSelected(int64_t tab) { selected_ = tab; }
    // Applies the presets (searching at once) and binds the status event; the pages are made
    // with the window.
    void windowDidLoad();

    bool isWindowVisible() const;
    void closeWindows();

    void goBtnPressed();
    void tabViewDidSelect(int index);
    void personFindOperation(const QString& text);
    void groupFindOperation(const QString& text);
    void refreshAddPerson(const std::shared_ptr<ZuBMPerson>& person);
    void refreshAddGroup(const std::shared_ptr<ZuBMGroup>& group);
    // A failure of a look-up (or nil) shown on a tab, by whether the user is online.
    void netWorkConnectionStatus(const ErrorPtr& error, int64_t tab);
    void netWorkConnectionStatus(const ErrorPtr& error) { netWorkConnectionStatus(error, selected_); }
    void showPersonalErrorMsg(const QString& message, int32_t change);
    void showGroupErrorMsg(const QString& message, int32_t change);
    void showPubErrorMsg(const QString& message, int32_t change);
    void resizeWindowWithAnimation(int32_t change);
    void setWindowsizeWithHeight(int32_t height);
    void showModelWindow(QDialog* sheet);
    void sheetDidEnd(int returnCode);
    void showModelWindowWithTitle(const QString& message, int code);
    void onStatusChange(int64_t newStatus);

    QPushButton* goBtn() const { return goBtn_; }
    QTabWidget* addView() const { return addView_; }
    FindPersonViewController* findPersonViewController() const { return person_; }
    FindGroupViewController* findGroupViewController() const { return group_; }
    FindPublicViewController* findPubViewController() const { return pub_; }
    AddFinishController* finishController() const { return finishController_.data(); }
    QWidget* addWindowController() const { return addWindowController_.data(); }
    bool isNextBtn() const { return isNextBtn_; }
    bool hasPersonalInfo() const { return hasPersonalInfo_; }
    bool hasGroupInfo() const { return hasGroupInfo_; }
    bool hasPubInfo() const { return hasPubInfo_; }
    int64_t selected() const { return selected_; }
    int32_t initHeight() const { return initHeight_; }
    const std::shared_ptr<ZuBMPerson>& newUser() const { return newUser_; }
    const std::shared_ptr<ZuBMGroup>& newGroup() const { return newGroup_; }

  private:
    void installBlocks(class FindPageBase* page);
    void installPublicBlocks();
    void onPageFlags(int64_t tab, bool isNext, bool hasPerson, bool hasGroup, bool hasPub);
    void onPageText(bool isNext, int64_t tab, const QString& text);
    void setGoTitle(const char* key);
    bool pageHasText(int64_t tab) const;
    uint64_t nextLookup() { return ++lookupGeneration_; }
    bool isLatest(uint64_t lookup) const { return lookup == lookupGeneration_; }

    AddWindowServices services_;
    QTabWidget* addView_;
    QPushButton* goBtn_;
    FindPersonViewController* person_ = nullptr;
    FindGroupViewController* group_ = nullptr;
    FindPublicViewController* pub_ = nullptr;
    std::string friendInfo_;
    std::optional<int64_t> groupInfo_;
    bool fastskip_ = false;
    int64_t selected_ = 0;
    bool isNextBtn_ = true;
    bool hasPersonalInfo_ = false;
    bool hasGroupInfo_ = false;
    bool hasPubInfo_ = false;
    int32_t initHeight_ = 0;
    bool loaded_ = false;
    std::shared_ptr<ZuBMPerson> newUser_;
    std::shared_ptr<ZuBMGroup> newGroup_;
    QPointer<QWidget> addWindowController_;
    QPointer<AddFinishController> finishController_;
    uint64_t lookupGeneration_ = 0;
    ResourceHost resourceHost_;
    SessionListener hubEvents_{this};
};

}  // namespace quenda::app
