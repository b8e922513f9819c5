/*
 * Picks a factory by a message's system type, has a freshly made converter build the entry, then
 * adds what entries share: date line, uuid and link handler. A clicked link comes back through
 * that handler and is split into key and number, which opens a person card or a group window
 * through the context's actions. The object must already be owned by a shared_ptr when a message
 * is converted, because the handler holds it through shared_from_this.
 */
#include "app/notifybox/NotifyBoxMessageConverter.h"

#include "app/notifybox/BoxConverters.h"
#include "app/services/NotifyBoxService.h"
#include "app/toolkit/CommonUtilManager.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

constexpr int32_t kTypes[] = {100, 101, 200, 201, 210, 220, 221, 225, 226, 230, 231, 232, 240};

}  // namespace

QString notifyDateText(const ZuBoxMessage& message) {
    if (!message.sendTime)
        return {};
    return CommonUtilManager::chatTimeLabel(*message.sendTime);
}

NotifyBoxMessageConverter::NotifyBoxMessageConverter(NotifyBoxContext context)
    : context_(std::move(context)) {
    for (int32_t type : kTypes) {
        clazzDict_[type] = [type](const NotifyBoxContext& c) { return makeBoxConverter(type, c); };
    }
}

NotifyCellDataPtr NotifyBoxMessageConverter::messageToCellData(const ZuBoxMessage& message) {
    auto it = clazzDict_.find(static_cast<int32_t>(message.sysType));
    if (it == clazzDict_.end())
        return nullptr;
    auto converter = it->second(context_);
    auto cell = converter ? converter->messageToCellData(message) : nullptr;
    if (!cell)
        return nullptr;
    cell->dateText = notifyDateText(message);
    cell->uuid = message.uuid ? QString::fromStdString(*message.uuid) : QString();
    // The handler is stored in the cell itself, so a strong pointer here would be a cycle that
    // keeps the cell alive for ever.
    std::weak_ptr<NotifyCellData> weakCell = cell;
    auto self = shared_from_this();
    cell->linkBlock = [weakCell, self](const QString& link) {
        if (weakCell.expired())
            return true;
        return self->handleLink(link);
    };
    return cell;
}

std::optional<std::pair<QString, QString>> NotifyBoxMessageConverter::parseZuUrl(
    const QString& link) {
    QString rest = link;
    rest.remove(QStringLiteral("zu://"));
    // Pieces after a second "=" are dropped: "cid=42=7" gives cid and 42. Either piece may be
    // empty.
    const QStringList pieces = rest.split(QLatin1Char('='));
    if (pieces.size() < 2)
        return std::nullopt;
    return std::make_pair(pieces.at(0), pieces.at(1));
}

// Each path returns true, so a link counts as consumed even when it is malformed or nothing could
// be opened.
bool NotifyBoxMessageConverter::handleLink(const QString& link) {
    if (!link.startsWith(QStringLiteral("zu://")))
        return true;
    const auto parsed = parseZuUrl(link);
    if (!parsed)
        return true;
    bool ok = false;
    // The whole text has to be a number: "42abc" fails, and zero or negative ids are turned away
    // below.
    const qlonglong id = parsed->second.toLongLong(&ok);
    if (!ok || id <= 0)
        return true;
    auto actions = context_.actions;
    if (parsed->first == QStringLiteral("cid")) {
        if (actions && actions->showPersonInfoWindow && context_.service)
            actions->showPersonInfoWindow(context_.service->personForDisplay(UserId(id)));
        else
            LogHelper::logWithLevel(2, "NotifyBox", "no person card to open");
    } else if (parsed->first == QStringLiteral("gid")) {
        if (actions && actions->showGroupInfoWindow && context_.service)
            actions->showGroupInfoWindow(context_.service->groupForDisplay(GroupId(id)), 0);
        else
            LogHelper::logWithLevel(2, "NotifyBox", "no group window to open");
    }
    return true;
}

}  // namespace quenda::app
