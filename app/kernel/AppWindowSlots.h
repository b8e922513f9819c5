#pragma once

// The windows of other families that the application's windows (AppWindows) open.
// installWindowActions fills these from the families' own functions when the application starts;
// an empty one means that window does not exist in this build: the request is logged and nothing
// opens.

#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace quenda {
class ZuBMBaseCharacter;
class ZuBMGroup;
}  // namespace quenda

namespace quenda::app {

// What the add window opens with: a person's account name or a group's id, and its tab.
struct AddWindowRequest {
    enum Tab { kPerson = 0, kGroup = 1, kPublic = 2 };
    int tab = kPerson;
    std::string userName;
    int64_t groupId = 0;
    bool fastskip = false;
};

// A window AppWindows keeps in one of its slots.
class IManagedWindow {
  public:
    virtual ~IManagedWindow() = default;
    virtual QWidget* window() = 0;
};

struct AppWindowSlots {
    // Closes the add window on show and opens a new one.
    std::function<void(const AddWindowRequest&)> showAddWindow;
    // The message-history window, made once: shows it, then searches.
    std::function<void(const QString& search, std::shared_ptr<ZuBMBaseCharacter> character)>
        showMessageManagerWindow;
    // The information window of a group the user is not in: a new one replaces the shown one.
    std::function<void(std::shared_ptr<ZuBMGroup>)> showNotMyGroupInfoWindow;
    // That window when one is kept (it may be hidden), or null.
    std::function<QWidget*()> notMyGroupInfoWindow;
    // Makes the cloud-file preview window (AppWindows keeps it).
    std::function<std::unique_ptr<IManagedWindow>()> makeCloudFilePreview;
    // Loads the address in a preview window made above, with its title, and brings it forward.
    std::function<void(IManagedWindow&, const QString& url, const QString& title)> openCloudFile;

    static AppWindowSlots& shared();
};

}  // namespace quenda::app
