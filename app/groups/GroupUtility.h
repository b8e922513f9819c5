#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace quenda {
class ZuBMGroup;
class ZuBMPerson;
class ZuBMUser;
}  // namespace quenda

namespace quenda::app {

class IListsService;
class ZuAlertWindowController;

// The rules of a corporate group's members: the member filter that separates the organisation's
// staff from the others and asks what to do with the others, and the two error reporters.
// Main thread only.
class GroupUtility {
  public:
    using Members = std::vector<std::shared_ptr<ZuBMPerson>>;
    // What creating (0) or adding to an existing group (1) is about.
    enum GroupAction : int32_t { CreateCorpGroup = 0, AddToGroup = 1 };

    // The filter's answer: the members to go on with (nothing: none), whether the group is to
    // become external, and whether the user cancelled.
    struct FilterOutcome {
        std::optional<Members> members;
        bool convertToExternal = false;
        bool cancelled = false;
    };

    // What the filter reads: the staff directory (of the lists) and the signed-in user's id.
    struct Sources {
        std::shared_ptr<IListsService> staff;
        int64_t currentUserId = 0;
    };

    // Staff only (or nobody): `done` at once with the members unchanged. Otherwise the alert
    // is shown window-modal over `window` and `done` gets the choice when it closes. Answers
    // the alert when one is shown.
    static ZuAlertWindowController* getFilterMembersIfConvertToExternal(
        const Sources& sources, const Members& members, GroupAction action,
        const std::shared_ptr<ZuBMGroup>& group, QWidget* window,
        std::function<void(FilterOutcome)> done);
    // The members that are not the organisation's staff, in order.
    static Members nonStaffOf(const Sources& sources, const Members& members, GroupAction action);
    // The error sheets; both answer NO.
    static bool processAddMembersException(int64_t code, QWidget* window,
                                           const std::function<void(const QString&, QWidget*)>& sheet);
    static bool processConvertToExternalGroupError(
        int64_t code, QWidget* window, const std::function<void(const QString&, QWidget*)>& sheet);
    // The text key of a refused add.
    static const char* addErrorKey(int64_t code);
};

}  // namespace quenda::app
