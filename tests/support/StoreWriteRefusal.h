#pragma once

#include <dlfcn.h>
#include <sqlcipher/sqlite3.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/store/SqliteDatabase.h"

namespace quenda::test {

// A full disk for chosen store files: the cipher library's default file layer is wrapped so
// that, while a refusal is on, every write to a file whose path starts with the refused prefix
// (the store, its write-ahead log, its journal) fails with SQLITE_FULL, as writes on a full disk
// do; reads and every other file go on as usual. Installed once per process, before the store's
// connections open: connections opened earlier use the layer unwrapped.
class StoreWriteRefusal {
  public:
    static bool install() {
        static const bool installed = [] {
            // The store wrapper loads and sets up the library first.
            SqliteDatabase loader(":memory:");
            if (!loader.open()) {
                return false;
            }
            void* handle = ::dlopen("libsqlcipher.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
            if (handle == nullptr) {
                return false;
            }
            auto find = reinterpret_cast<decltype(&::sqlite3_vfs_find)>(
                ::dlsym(handle, "sqlite3_vfs_find"));
            auto registerVfs = reinterpret_cast<decltype(&::sqlite3_vfs_register)>(
                ::dlsym(handle, "sqlite3_vfs_register"));
            sqlite3_vfs* real = find != nullptr ? find(nullptr) : nullptr;
            if (real == nullptr || registerVfs == nullptr) {
                return false;
            }
            state().real = real;
            static sqlite3_vfs wrapped = *real;
            wrapped.zName = "quenda-test-refusing";
            wrapped.pNext = nullptr;
            wrapped.xOpen = &openFile;
            return registerVfs(&wrapped, 1) == SQLITE_OK;
        }();
        return installed;
    }

    // Writes to files under `prefix` fail from now on; allow() ends it.
    static void refuse(const std::string& prefix) {
        std::lock_guard lock(state().mutex);
        state().prefix = prefix;
    }
    static void allow() {
        std::lock_guard lock(state().mutex);
        state().prefix.clear();
    }
    // Writes refused so far.
    static int refused() { return state().refused.load(); }

  private:
    struct State {
        std::mutex mutex;
        sqlite3_vfs* real = nullptr;
        std::string prefix;
        std::map<const sqlite3_file*, std::string> names;
        // The file methods as wrapped, each with the methods it wraps.
        std::vector<std::pair<std::unique_ptr<sqlite3_io_methods>, const sqlite3_io_methods*>>
            methods;
        std::atomic<int> refused{0};
    };
    static State& state() {
        static auto* s = new State;
        return *s;
    }

    static const sqlite3_io_methods* original(const sqlite3_io_methods* wrapped) {
        for (const auto& [mine, theirs] : state().methods) {
            if (mine.get() == wrapped) {
                return theirs;
            }
        }
        return wrapped;
    }

    static int openFile(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags,
                        int* outFlags) {
        State& s = state();
        const int rc = s.real->xOpen(s.real, name, file, flags, outFlags);
        if (rc != SQLITE_OK || file->pMethods == nullptr || name == nullptr) {
            return rc;
        }
        std::lock_guard lock(s.mutex);
        const sqlite3_io_methods* theirs = file->pMethods;
        const sqlite3_io_methods* mine = nullptr;
        for (const auto& [wrapped, wraps] : s.methods) {
            if (wraps == theirs) {
                mine = wrapped.get();
            }
        }
        if (mine == nullptr) {
            auto made = std::make_unique<sqlite3_io_methods>(*theirs);
            made->xWrite = &writeFile;
            made->xClose = &closeFile;
            mine = made.get();
            s.methods.emplace_back(std::move(made), theirs);
        }
        file->pMethods = mine;
        s.names[file] = name;
        return rc;
    }

    static int writeFile(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
        State& s = state();
        const sqlite3_io_methods* theirs = nullptr;
        {
            std::lock_guard lock(s.mutex);
            const auto it = s.names.find(file);
            if (!s.prefix.empty() && it != s.names.end() && it->second.rfind(s.prefix, 0) == 0) {
                ++s.refused;
                return SQLITE_FULL;
            }
            theirs = original(file->pMethods);
        }
        return theirs->xWrite(file, data, amount, offset);
    }

    static int closeFile(sqlite3_file* file) {
        State& s = state();
        const sqlite3_io_methods* theirs = nullptr;
        {
            std::lock_guard lock(s.mutex);
            s.names.erase(file);
            theirs = original(file->pMethods);
        }
        return theirs->xClose(file);
    }
};

}  // namespace quenda::test
