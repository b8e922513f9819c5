/*
 * Keeps a process-wide table of how to make each kind of window, and per registry the controllers
 * already made. Opening looks for a live controller first, and only then copies the kind's recipe
 * from the table, runs it and stores the result. The table has its own mutex, while a registry's
 * map has none.
 */
#include "app/kernel/WindowRegistry.h"

#include <QWidget>
#include <mutex>

namespace quenda::app {
namespace {

// Created on first use, so a kind can be registered even during static initialisation.
std::mutex& kindsMutex() {
    static std::mutex mutex;
    return mutex;
}
std::map<std::string, WindowKind>& kinds() {
    static std::map<std::string, WindowKind> table;
    return table;
}

void closeWindowOf(IWindowController& controller) {
    if (QWidget* window = controller.window())
        window->close();
}

}  // namespace

void registerWindowKind(const std::string& kind, WindowKind how) {
    std::lock_guard lock(kindsMutex());
    if (how.make)
        kinds()[kind] = std::move(how);
    else
        kinds().erase(kind);
}

// Answers a copy, so `make` runs after the lock is released and may itself register kinds without
// deadlock.
std::optional<WindowKind> windowKind(const std::string& kind) {
    std::lock_guard lock(kindsMutex());
    auto it = kinds().find(kind);
    if (it == kinds().end())
        return std::nullopt;
    return it->second;
}

WindowRegistry::~WindowRegistry() {
    closeAll();
}

IWindowController* WindowRegistry::open(const std::string& kind, const std::string& key) {
    if (IWindowController* found = find(kind, key))
        return found;
    const auto how = windowKind(kind);
    if (!how)
        return nullptr;
    // A failed make stores nothing, so the next open tries again.
    auto made = how->make(key);
    if (!made)
        return nullptr;
    IWindowController* controller = made.get();
    windows_[{kind, key}] = std::move(made);
    return controller;
}

QWidget* WindowRegistry::show(const std::string& kind, const std::string& key) {
    IWindowController* controller = open(kind, key);
    QWidget* window = controller != nullptr ? controller->window() : nullptr;
    if (window == nullptr)
        return nullptr;
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

IWindowController* WindowRegistry::find(const std::string& kind, const std::string& key) const {
    auto it = windows_.find({kind, key});
    return it == windows_.end() ? nullptr : it->second.get();
}

void WindowRegistry::closeUserWindows() {
    for (auto it = windows_.begin(); it != windows_.end();) {
        const auto how = windowKind(it->first.first);
        // A window whose kind is gone counts as the user's.
        if (!how || how->closesAtSignOut) {
            // Taken out of the map before closing: code run by the close no longer finds it, yet
            // the controller lives until the block ends.
            auto controller = std::move(it->second);
            it = windows_.erase(it);
            closeWindowOf(*controller);
        } else {
            ++it;
        }
    }
}

void WindowRegistry::closeAll() {
    // Closing works on a local map, so lookups meanwhile find nothing; the controllers are
    // destroyed only after the loop.
    auto windows = std::move(windows_);
    windows_.clear();
    for (auto& [id, controller] : windows)
        closeWindowOf(*controller);
}

}  // namespace quenda::app
