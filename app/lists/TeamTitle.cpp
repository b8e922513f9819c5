#include "app/lists/TeamTitle.h"

#include "app/services/ListsService.h"
#include "model/entity/ZuBMTeam.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

namespace {

// The team under which the service accounts are listed, as the model names it.
constexpr int64_t kServiceAccountTeamId = -100;
constexpr const char* kServiceAccountTeamName = "服务号";

}  // namespace

QString teamTitle(const ZuBMTeam* team) {
    const auto name = team != nullptr ? team->teamName() : std::nullopt;
    if (!name || name->empty() || IListsService::isDefaultFriendTeam(team->teamId(), *name)) {
        return ui::localized(QStringLiteral("friendListSectionHeaderRefreshLogic_MyContacts"));
    }
    if (team->teamId() == kServiceAccountTeamId && *name == kServiceAccountTeamName) {
        return ui::localized(QStringLiteral("friendListSectionHeaderRefreshLogic_ServiceAccounts"));
    }
    return QString::fromStdString(*name);
}

}  // namespace quenda::app
