/*
 * Keeps an ordered list of windows and passes title-bar and button questions to them until one
 * gives a deciding answer. Each entry pairs a raw interface pointer with a weak widget pointer,
 * and the raw one may be used only while the weak one is not null.
 */
#include "app/toolkit/HookWindowManager.h"

#include <cmath>

namespace quenda::app {

HookWindowManager& HookWindowManager::shareInstance() {
    static HookWindowManager* manager = new HookWindowManager();  // lives as long as the process
    return *manager;
}

void HookWindowManager::registerWindow(IHookWindow* window) {
    if (window == nullptr) {
        return;
    }
    // snapshot() drops dead entries first, so a new window at a deleted window's address is not
    // mistaken for a duplicate.
    for (const Entry& entry : snapshot()) {
        if (entry.window == window) {
            return;
        }
    }
    windows_.append({QPointer<QWidget>(window->hookWidget()), window});
}

void HookWindowManager::unregisterWindow(IHookWindow* window) {
    windows_.removeIf([window](const Entry& entry) { return entry.window == window; });
}

QList<HookWindowManager::Entry> HookWindowManager::snapshot() const {
    // Windows deleted without unregistering leave a null QPointer behind: drop them.
    windows_.removeIf([](const Entry& entry) { return entry.widget.isNull(); });
    // Callers loop over a copy, so a window may register or unregister while it is being asked.
    return windows_;
}

double HookWindowManager::titlebarHeight(const QWidget* frame, double defaultHeight) const {
    for (const Entry& entry : snapshot()) {
        // An earlier window's answer may have deleted this one since the copy was taken.
        if (entry.widget.isNull()) {
            continue;
        }
        const double answer = entry.window->titlebarHeight(frame, defaultHeight);
        if (std::isnan(answer) || answer != defaultHeight) {
            return answer;
        }
    }
    return defaultHeight;
}

std::optional<std::string_view> HookWindowManager::coreUIState(const QWidget* button) const {
    for (const Entry& entry : snapshot()) {
        if (entry.widget.isNull()) {
            continue;
        }
        if (auto look = entry.window->coreUIState(button)) {
            return look;
        }
    }
    return std::nullopt;
}

size_t HookWindowManager::registeredCount() const {
    return static_cast<size_t>(snapshot().size());
}

}  // namespace quenda::app
