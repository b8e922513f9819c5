/*
 * Keeps a table from class name to factory function, filled by static registrations and read when
 * a console service is wanted. Each access goes through table() and holds its mutex.
 */
#include "model/session/ConsoleServiceRegistry.h"

#include <map>
#include <mutex>

#include "model/session/ZuBMConsoleService.h"

namespace quenda::ConsoleServiceRegistry {

namespace {

struct Table {
    std::mutex mutex;
    std::map<std::string, ConsoleServiceFactory> factories;
};

Table& table() {
    static Table* instance = new Table;  // used by static registrations; never destroyed
    return *instance;
}

}  // namespace

bool add(const std::string& className, ConsoleServiceFactory factory) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    return t.factories.emplace(className, factory).second;
}

std::shared_ptr<ZuBMBasicConsoleService> create(const std::string& className,
                                                const ConsoleServiceContext& context) {
    // The factory pointer is copied out so that it runs after the lock is released; a factory may
    // then use the registry itself without blocking on the mutex.
    ConsoleServiceFactory factory = nullptr;
    {
        Table& t = table();
        std::lock_guard lock(t.mutex);
        auto it = t.factories.find(className);
        if (it == t.factories.end()) {
            return nullptr;
        }
        factory = it->second;
    }
    return factory(context);
}

// The names come out in sorted order, because the table is a std::map.
std::vector<std::string> classNames() {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    std::vector<std::string> names;
    for (const auto& [name, factory] : t.factories) {
        names.push_back(name);
    }
    return names;
}

}  // namespace quenda::ConsoleServiceRegistry
