#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "app/notifybox/NotifyBoxContext.h"
#include "app/notifybox/NotifyCellData.h"
#include "model/groups/BoxMessage.h"

namespace quenda::app {

// Turns one stored box message into the entry the box shows; nothing when it cannot be shown.
class IBoxConverter {
  public:
    virtual ~IBoxConverter() = default;
    virtual NotifyCellDataPtr messageToCellData(const ZuBoxMessage& message) = 0;
};

// The converter of each system type (a new one per message), plus what every entry gets: the
// date line, the uuid and the link handler (a person's card or a group's window).
class NotifyBoxMessageConverter : public IBoxConverter,
                                  public std::enable_shared_from_this<NotifyBoxMessageConverter> {
  public:
    using Factory = std::function<std::shared_ptr<IBoxConverter>(const NotifyBoxContext&)>;

    explicit NotifyBoxMessageConverter(NotifyBoxContext context);
    NotifyCellDataPtr messageToCellData(const ZuBoxMessage& message) override;
    // "zu://cid=42" -> (cid, 42); nothing without a "=".
    static std::optional<std::pair<QString, QString>> parseZuUrl(const QString& link);
    // The system types with a converter.
    const std::map<int32_t, Factory>& clazzDict() const { return clazzDict_; }

  private:
    bool handleLink(const QString& link);

    NotifyBoxContext context_;
    std::map<int32_t, Factory> clazzDict_;
};

// The date line of an entry: today, yesterday or the date, then the time, in the interface's
// language.
QString notifyDateText(const ZuBoxMessage& message);

}  // namespace quenda::app
