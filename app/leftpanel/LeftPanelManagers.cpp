#include "app/leftpanel/LeftPanelManagers.h"

#include "app/kernel/SessionEvents.h"
#include "model/session/StatisticManager.h"

namespace quenda::app {

void LeftPanelManagers::sendStatistic(const std::string& type, const std::string& detail) const {
    if (statistics) {
        statistics->sendStatisticData(type, detail);
    }
}

void bindOnMain(const std::shared_ptr<IEventSource>& source, ResourceHost& host,
                QPointer<QObject> guard, std::function<void(const std::any& data)> handler) {
    if (!source) {
        return;
    }
    auto shared = std::make_shared<std::function<void(const std::any&)>>(std::move(handler));
    source->bindEventListener(
        Block_IEventListener::create([guard, shared](const EventObject&, const std::any& data) {
            ui::onMain(guard, [shared, data] { (*shared)(data); });
        }),
        &host);
}

Dictionary eventDictionary(const std::any& data) {
    if (const auto* dictionary = std::any_cast<Dictionary>(&data)) {
        return *dictionary;
    }
    if (const auto* shared = std::any_cast<std::shared_ptr<Dictionary>>(&data)) {
        return *shared ? **shared : Dictionary();
    }
    return {};
}

std::optional<int64_t> eventNumber(const Dictionary& data, const char* key) {
    return SessionEvents::number(data, key);
}

std::optional<std::string> eventText(const Dictionary& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end()) {
        return std::nullopt;
    }
    if (const auto* text = std::any_cast<std::string>(&it->second)) {
        return *text;
    }
    if (const auto* chars = std::any_cast<const char*>(&it->second)) {
        return std::string(*chars);
    }
    return std::nullopt;
}

}  // namespace quenda::app
