#include "app/groups/GroupWindowsInstall.h"

#include <QPointer>

#include "app/groups/ZUSysSelectTeamWindowController.h"
#include "app/shell/GroupWindowSlots.h"
#include "app/shell/SessionServices.h"
#include "platform/ui/Alert.h"

namespace quenda::app {

void installGroupWindows() {
    GroupWindowSlots& groups = GroupWindowSlots::shared();
    groups.selectTeamSheet = [](QWidget* host, std::function<void(int, QString)> done) {
        auto* sheet = new ZUSysSelectTeamWindowController(CoreAccess::current().persons, host);
        QPointer<ZUSysSelectTeamWindowController> weak(sheet);
        ui::Sheet::begin(sheet, host, [weak, done = std::move(done)](int code) {
            const QString team = weak ? weak->team() : QString();
            if (weak)
                weak->deleteLater();
            if (done)
                done(code, team);
        });
    };
}

}  // namespace quenda::app
