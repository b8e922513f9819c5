/*
 * Picks the localized line for a recalled message: a fixed text when the current user recalled it,
 * otherwise a format filled with the recaller's name.
 */
#include "app/pagekit/RecallLine.h"

#include "model/message/ZuBMMessage.h"
#include "platform/ui/StringFormat.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

std::string recallLine(const ZuBMMessage& message) {
    if (message.isRecalledByCurrentUser())
        return ui::localized(QStringLiteral("messageRecall_ByYou")).toStdString();
    return ui::localizedFormat(QStringLiteral("messageRecall_ByOther"),
                               {QString::fromStdString(message.recallerName())})
        .toStdString();
}

}  // namespace quenda::app
