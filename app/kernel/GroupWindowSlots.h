#pragma once

// The windows of the groups family that the application's windows (AppWindows) open: the groups
// family fills these factories when the application starts (installGroupWindows); an empty
// factory means the window cannot be opened, and the request is logged.

#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace quenda {
class ZuBMGroup;
class ZuBMTopic;
}  // namespace quenda

namespace quenda::app {

class DicussionMemberContext;

// A window AppWindows keeps while it is open.
class IGroupWindow {
  public:
    virtual ~IGroupWindow() = default;
    virtual QWidget* window() = 0;
    virtual void showWindow() = 0;
};

struct GroupWindowSlots {
    // Begins the friend-team choice as a sheet of `host`; `done` gets the return code (1 OK,
    // 0 Cancel) and the chosen team's id as decimal text (null unless OK was pressed).
    std::function<void(QWidget* host, std::function<void(int code, QString team)> done)>
        selectTeamSheet;
    // Makes the discussion-group window: create mode without a topic, extend mode with one;
    // `entries` are the preselected people; `closed` is called when the window closes.
    std::function<std::unique_ptr<IGroupWindow>(
        std::shared_ptr<ZuBMTopic> topic,
        std::vector<std::shared_ptr<DicussionMemberContext>> entries,
        std::function<void(IGroupWindow*)> closed)>
        discussGroupWindow;
    // Begins the rename sheet on `parent` with the name in its field; `done` gets the return
    // code (1 OK, 0 Cancel) and the name entered. One sheet serves every rename.
    std::function<void(QWidget* parent, QString name,
                       std::function<void(int code, QString name)> done)>
        renameTopicSheet;

    // The group information window of one of the user's groups on a tab (0 information, 1
    // members, 2 settings); one window at a time, reused for another group.
    std::function<void(std::shared_ptr<ZuBMGroup> group, int tab)> showGroupInfoWindow;
    // The add-members window of a group (the same group object brings the open one forward).
    std::function<void(std::shared_ptr<ZuBMGroup> group)> showAddGroupMember;
    // The create-group wizard (one at a time).
    std::function<void()> showCreateGroupWindow;
    // The organisation information of groups was refreshed: the open group information window
    // shows its group again.
    std::function<void()> refreshGroupInfoWindow;

    static GroupWindowSlots& shared();
};

}  // namespace quenda::app
