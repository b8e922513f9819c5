/*
 * Runs SQL on an SQLCipher connection through function pointers loaded from the shared library at
 * run time. A write takes its statement from the connection's cache or prepares it, binds, steps
 * to the end, records the result code, gives the statement back and then tells the row sink what
 * was written. A result set keeps its statement between calls, so the connection lists the open
 * ones and takes their statements back when it closes. Free functions beside the class read a
 * file's salt and derive the raw key text that SQLCipher accepts in place of a passphrase.
 */
#include "model/store/SqliteDatabase.h"

#include <dlfcn.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>

// The SQLCipher header declares sqlite3_key only when this is defined, so it has to stand before
// the include.
#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include "runtime/log/LogHelper.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/SearchGrams.h"
#include "platform/foundation/PrivateFiles.h"

namespace quenda {

namespace {

// The cipher library is opened with RTLD_LOCAL so that its symbols never join the process's
// global scope, where the system SQLite (brought in by other libraries) could otherwise bind to
// them or they to it. RTLD_DEEPBIND makes the library's calls to its own API stay inside it
// even when a system SQLite is loaded globally; the sanitizer runtimes refuse that flag, so
// sanitizer builds (which load no system SQLite) go without it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;
#else
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
#endif

// One list makes both the pointer members and their dlsym lookups, so a further library function
// needs its name added here and nowhere else. If one name cannot be found, the library counts as
// not loaded.
#define QUENDA_SQL_FUNCTIONS(X)                                                             \
    X(sqlite3_config)                                                                       \
    X(sqlite3_open_v2)                                                                      \
    X(sqlite3_close_v2)                                                                     \
    X(sqlite3_key)                                                                          \
    X(sqlite3_busy_timeout)                                                                 \
    X(sqlite3_prepare_v2)                                                                   \
    X(sqlite3_finalize) X(sqlite3_reset) X(sqlite3_clear_bindings) X(sqlite3_bind_null)     \
        X(sqlite3_bind_int64) X(sqlite3_bind_double) X(sqlite3_bind_text)                   \
            X(sqlite3_bind_parameter_count) X(sqlite3_bind_parameter_name) X(sqlite3_step)  \
                X(sqlite3_column_count) X(sqlite3_column_name) X(sqlite3_column_type)       \
                    X(sqlite3_column_int64) X(sqlite3_column_double) X(sqlite3_column_text) \
                        X(sqlite3_column_bytes) X(sqlite3_errcode) X(sqlite3_errmsg)        \
                            X(sqlite3_last_insert_rowid) X(sqlite3_changes)                 \
                                X(sqlite3_total_changes) X(sqlite3_get_autocommit)          \
                                    X(sqlite3_errstr)                                       \
                                    X(sqlite3_update_hook) X(sqlite3_create_function_v2)  \
                                        X(sqlite3_value_type) X(sqlite3_value_text)         \
                                            X(sqlite3_value_bytes) X(sqlite3_result_text)   \
                                                X(sqlite3_result_null)                      \
                                                    X(sqlite3_progress_handler)

// Each pointer takes its name and type from the header's declaration, so calls read like the C API
// while nothing links to the library. The pointers may be null as long as `loaded` is false;
// open() checks it before a connection can exist.
struct CipherLib {
#define QUENDA_SQL_MEMBER(name) decltype(&::name) name = nullptr;
    QUENDA_SQL_FUNCTIONS(QUENDA_SQL_MEMBER)
#undef QUENDA_SQL_MEMBER
    bool loaded = false;
    std::string version;
};

std::string queryCipherVersion(const CipherLib& lib) {
    sqlite3* db = nullptr;
    std::string version;
    if (lib.sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (lib.sqlite3_prepare_v2(db, "PRAGMA cipher_version", -1, &stmt, nullptr) == SQLITE_OK &&
            lib.sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* text = lib.sqlite3_column_text(stmt, 0);
            if (text != nullptr)
                version = reinterpret_cast<const char*>(text);
        }
        // Reached also when the prepare failed: finalizing a null statement does nothing.
        lib.sqlite3_finalize(stmt);
    }
    // Outside the if because a failed open can still leave a handle that has to be closed.
    lib.sqlite3_close_v2(db);
    return version;
}

// The initialiser of the static runs once even when several threads arrive together, and the
// library is not closed again, so its pointers hold for the life of the process. A failed load is
// kept too: later calls do not try again.
const CipherLib& cipherLib() {
    static const CipherLib lib = [] {
        CipherLib l;
        void* handle = dlopen("libsqlcipher.so.0", kOpenFlags);
        if (handle == nullptr) {
            QUENDA_LOG(3, "cannot load the database cipher library: %s", dlerror());
            return l;
        }
        bool all = true;
#define QUENDA_SQL_LOAD(name)                                           \
    l.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
    all = all && l.name != nullptr;
        QUENDA_SQL_FUNCTIONS(QUENDA_SQL_LOAD)
#undef QUENDA_SQL_LOAD
        if (!all) {
            QUENDA_LOG(3, "the database cipher library lacks functions");
            return l;
        }
        // Connections are used by one thread at a time (the pool sees to it): multi-thread
        // mode, set before the library initialises itself.
        l.sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
        // Nothing here reads the library's memory statistics, and keeping them takes a
        // process-wide lock around every allocation it makes (several per stored row: one
        // record per index): off, inserts into the message tables run about 7% faster.
        l.sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        // This opens the first connection and so initialises the library. Both sqlite3_config
        // calls must come before it, since the library refuses them afterwards.
        l.version = queryCipherVersion(l);
        l.loaded = !l.version.empty();
        if (!l.loaded) {
            QUENDA_LOG(3, "the loaded SQLite library has no cipher");
        }
        return l;
    }();
    return lib;
}

// quenda_grams(text): the grams the message search index keeps for a text (SearchGrams), NULL
// for NULL. The index's triggers and its catching up call it.
void searchGramsFunction(sqlite3_context* context, int, sqlite3_value** values) {
    // For example, quenda_grams('Ab') gives "6162 62": the gram at each of the two characters,
    // folded to lower case and written in hex.
    const CipherLib& lib = cipherLib();
    if (lib.sqlite3_value_type(values[0]) == SQLITE_NULL) {
        lib.sqlite3_result_null(context);
        return;
    }
    // The text is asked for before its length: fetching it may convert the value to UTF-8, and the
    // byte count must be that of the converted text.
    const auto* text = reinterpret_cast<const char*>(lib.sqlite3_value_text(values[0]));
    const int bytes = lib.sqlite3_value_bytes(values[0]);
    std::string grams =
        SearchGrams::gramsOf(std::string_view(text == nullptr ? "" : text, static_cast<size_t>(bytes)));
    // SQLITE_TRANSIENT makes the library take its own copy, as `grams` is gone once this function
    // returns.
    lib.sqlite3_result_text(context, grams.data(), static_cast<int>(grams.size()), SQLITE_TRANSIENT);
}

// One pending failure for the whole process, whichever connection meets it first; code 0 means
// none is pending. The lock is there because connections on different threads look at it.
struct InjectedFailure {
    std::mutex lock;
    std::string prefix;
    int code = 0;
};
InjectedFailure& injected() {
    static InjectedFailure f;
    return f;
}
// The injected code when the statement is the one a test asked to fail (0 otherwise).
int takeInjectedFailure(std::string_view sql) {
    auto& f = injected();
    std::lock_guard lock(f.lock);
    if (f.code == 0 || sql.substr(0, f.prefix.size()) != f.prefix)
        return 0;
    // Cleared as it is taken, so one request fails one statement.
    const int code = f.code;
    f.code = 0;
    return code;
}

// Marks a failure that has no SQLite code of its own (no cipher library, bad bind count).
constexpr int kMisuse = SQLITE_MISUSE;

}  // namespace

std::string sqlCipherVersion() {
    return cipherLib().version;
}

namespace {
// These sizes and the round count, with HMAC-SHA1 below, are SQLCipher 3's defaults for a
// passphrase. With other values the derived key would not open a file that was keyed by the
// passphrase itself.
constexpr int kSaltBytes = 16;
constexpr int kKeyBytes = 32;
constexpr int kRounds = 64000;
std::atomic<int64_t> gKeyDerivations{0};

std::string hexOf(const unsigned char* bytes, size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0xf];
    }
    return out;
}
}  // namespace

// Three answers: the 16 bytes of salt, an empty text when the database has no content yet, and
// nothing when the salt cannot be had (no file, or one shorter than 16 bytes). SQLCipher keeps the
// salt unencrypted at the very start of the file.
std::optional<std::string> sqlCipherFileSalt(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec)
        return std::nullopt;
    if (size == 0) {
        // Nothing written yet, not even to a write-ahead log: the first connection picks the
        // salt.
        const auto logSize = std::filesystem::file_size(path + "-wal", ec);
        // An error here is taken as having no log. A log with content beside an empty main file
        // means that a connection has already picked a salt, so the answer must not be the empty
        // text, which would invite the caller to choose another.
        if (ec || logSize == 0)
            return std::string();
        return std::nullopt;
    }
    std::string salt(kSaltBytes, '\0');
    std::ifstream file(path, std::ios::binary);
    if (!file.read(salt.data(), kSaltBytes))
        return std::nullopt;
    return salt;
}

std::optional<std::string> sqlCipherNewSalt() {
    std::string salt(kSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltBytes) != 1)
        return std::nullopt;
    return salt;
}

// Does ahead of time what the cipher does with a passphrase on opening: PBKDF2 over passphrase and
// salt, giving 32 bytes as 64 hex digits. It answers nothing for a salt of another length or a
// library that is not major version 3, because the cipher's defaults differ between major
// versions.
std::optional<std::string> sqlCipherDerivedKey(std::string_view passphrase, std::string_view salt) {
    if (salt.size() != kSaltBytes || cipherLib().version.rfind("3.", 0) != 0)
        return std::nullopt;
    // Counted before the work, so a derivation that fails counts too.
    gKeyDerivations.fetch_add(1);
    unsigned char key[kKeyBytes];
    if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), kSaltBytes, kRounds,
                          EVP_sha1(), kKeyBytes, key) != 1) {
        return std::nullopt;
    }
    std::string hex = hexOf(key, kKeyBytes);
    // A plain memset of a buffer that is not read again may be optimised away; OPENSSL_cleanse is
    // not. The hex copy lives on with the caller.
    OPENSSL_cleanse(key, sizeof key);
    return hex;
}

// The x'...' form tells SQLCipher to use the key as it is, without deriving. With an empty
// `newSalt` it holds 64 digits (67 characters in all) and the salt comes from the file; with 16
// bytes of salt it holds 96 digits (99 characters) and the cipher uses that salt, as a file not
// yet written needs.
std::string sqlCipherRawKeyText(std::string_view derivedKey, std::string_view newSalt) {
    std::string text = "x'";
    text += derivedKey;
    text += hexOf(reinterpret_cast<const unsigned char*>(newSalt.data()), newSalt.size());
    text += '\'';
    return text;
}

int64_t sqlCipherKeyDerivations() {
    return gKeyDerivations.load();
}

// Works for a file that already has its salt. A new file gives nothing here: its key is put
// together from sqlCipherNewSalt, sqlCipherDerivedKey and sqlCipherRawKeyText. Each call that
// finds a salt runs the derivation anew, as no result is kept.
std::optional<std::string> sqlCipherRawKey(const std::string& path, std::string_view passphrase) {
    const auto salt = sqlCipherFileSalt(path);
    if (!salt || salt->empty())
        return std::nullopt;
    const auto key = sqlCipherDerivedKey(passphrase, *salt);
    if (!key)
        return std::nullopt;
    return sqlCipherRawKeyText(*key, {});
}
bool sqlCipherAvailable() {
    return cipherLib().loaded;
}

// `owner` and `stmt` are cleared together when the set is closed, by itself or by its connection,
// and null marks it closed. `sql` is kept because giveBack finds the cache entry by the text.
struct SqliteResultSet::Impl {
    SqliteDatabase* owner = nullptr;
    sqlite3_stmt* stmt = nullptr;
    std::string sql;
    std::map<std::string, int, std::less<>> columns;
};

// The most prepared statements one connection keeps for reuse.
constexpr size_t kMaxCachedStatements = 256;

struct SqliteDatabase::Impl {
    sqlite3* db = nullptr;
    // Past it, a running statement is interrupted (none: no limit).
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // While this is null or not listening, rowWritten gathers nothing.
    std::shared_ptr<StoreRowChangeSink> rowSink;
    // The rows the running statement wrote so far, each once (gathered while the sink listens).
    std::vector<StoreRowChange> writtenRows;
    // Statement texts to their idle prepared statement (null while the statement is in use: the
    // entry stays, so taking and giving back allocate nothing).
    std::map<std::string, sqlite3_stmt*, std::less<>> cache;
    // Not owned. A result set takes itself off the list when it closes, and closeOpenResultSets
    // detaches those still on it, so neither side is left pointing at the other after it has gone.
    std::vector<SqliteResultSet::Impl*> openResults;

    // A prepared statement for the text, from the cache when one is idle there.
    sqlite3_stmt* take(SqliteDatabase& self, std::string_view sql) {
        // A null entry means the same text is in use, for instance by an open result set. A second
        // statement is then prepared; the first of the two to come back fills the entry and the
        // other is finalized.
        if (auto it = cache.find(sql); it != cache.end() && it->second != nullptr) {
            sqlite3_stmt* stmt = it->second;
            it->second = nullptr;
            return stmt;
        }
        sqlite3_stmt* stmt = nullptr;
        // The length is passed because a string_view need not end in a zero byte. The library
        // compiles just the first statement of a text, and the null last argument drops the rest,
        // so a script has to be split before it gets here.
        const int rc = cipherLib().sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()),
                                                      &stmt, nullptr);
        if (rc != SQLITE_OK) {
            self.recordResult(rc);
            cipherLib().sqlite3_finalize(stmt);
            return nullptr;
        }
        return stmt;
    }
    // Takes the statement for `sql` and binds `args`; `copyText` when the statement outlives
    // the call (a result set), else the library reads the caller's texts in place.
    sqlite3_stmt* prepareBound(SqliteDatabase& self, std::string_view sql, const SqlArgs& args,
                               bool copyText);

    // Gives a statement back: reset and kept for the next use of the same text.

    void giveBack(std::string_view sql, sqlite3_stmt* stmt) {
        if (stmt == nullptr)
            return;
        const auto& lib = cipherLib();
        // The reset ends the run and lets go of the locks it held; clearing the bindings drops the
        // pointers to texts bound in place, which may be gone once the caller returns.
        lib.sqlite3_reset(stmt);
        lib.sqlite3_clear_bindings(stmt);
        if (db != nullptr) {
            if (auto it = cache.find(sql); it != cache.end()) {
                if (it->second == nullptr) {
                    it->second = stmt;
                    return;
                }
            } else if (cache.size() < kMaxCachedStatements) {
                // Every chat has its own table, so the texts are many: a full cache keeps no
                // more.
                cache.emplace(std::string(sql), stmt);
                return;
            }
        }
        lib.sqlite3_finalize(stmt);
    }
};

namespace {

// Texts are copied by the library unless `copyText` is false: then the value must stay alive and
// unchanged until the statement is reset and its bindings cleared (giveBack does both), which
// holds for every statement that is run to its end within one call.
int bindValue(sqlite3_stmt* stmt, int index, const SqlValue& value, bool copyText) {
    const auto& lib = cipherLib();
    return std::visit(
        [&](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            // The last branch takes the remaining alternative, a date, and binds it as seconds
            // since 1970; dateForColumn reads it back in the same form.
            if constexpr (std::is_same_v<T, std::monostate>) {
                return lib.sqlite3_bind_null(stmt, index);
            } else if constexpr (std::is_same_v<T, int64_t>) {
                return lib.sqlite3_bind_int64(stmt, index, v);
            } else if constexpr (std::is_same_v<T, double>) {
                return lib.sqlite3_bind_double(stmt, index, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return lib.sqlite3_bind_text(stmt, index, v.data(), static_cast<int>(v.size()),
                                             copyText ? SQLITE_TRANSIENT : SQLITE_STATIC);
            } else {
                return lib.sqlite3_bind_double(stmt, index, v.timeIntervalSince1970);
            }
        },
        value);
}

// The library's report of one written row: kept until the statement has run. A row that the
// table's triggers write again within the statement is kept once.
void rowWritten(void* arg, int op, const char* /*database*/, const char* table,
                sqlite3_int64 rowId) {
    // The library calls this in the middle of a step, when the connection must not be used for
    // other work. So the row is only noted here, and the sink hears of it from reportWrittenRows
    // after the step.
    auto* impl = static_cast<SqliteDatabase::Impl*>(arg);
    if (!impl->rowSink || !impl->rowSink->listening()) {
        return;
    }
    StoreRowChange change;
    change.kind = op == SQLITE_INSERT   ? StoreRowChange::Kind::Insert
                  : op == SQLITE_DELETE ? StoreRowChange::Kind::Delete
                                        : StoreRowChange::Kind::Update;
    change.table = table != nullptr ? table : "";
    change.rowId = rowId;
    auto& rows = impl->writtenRows;
    if (std::find(rows.begin(), rows.end(), change) == rows.end()) {
        rows.push_back(std::move(change));
    }
}

// The library asks every so many steps of a statement whether to go on.
constexpr int kDeadlineCheckSteps = 1000;

int interruptPastDeadline(void* arg) {
    // Answering 1 makes the running step end with SQLITE_INTERRUPT, so executeUpdate answers false
    // and next() ends with an error recorded.
    const auto* impl = static_cast<const SqliteDatabase::Impl*>(arg);
    return impl->deadline && std::chrono::steady_clock::now() >= *impl->deadline ? 1 : 0;
}

}  // namespace

// Holds for the statements that follow until it is set again. Without a deadline the handler is
// taken off, so statements do not pay for the check; on a closed connection the value is kept and
// open() installs the handler.
void SqliteDatabase::setDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
    impl_->deadline = deadline;
    if (impl_->db != nullptr) {
        cipherLib().sqlite3_progress_handler(impl_->db, deadline ? kDeadlineCheckSteps : 0,
                                             deadline ? &interruptPastDeadline : nullptr,
                                             impl_.get());
    }
}

bool SqliteDatabase::pastDeadline() const {
    return impl_->deadline && std::chrono::steady_clock::now() >= *impl_->deadline;
}

// The hook gets the Impl as its argument, which stays at one address for as long as this object
// lives. A sink set before opening is hooked up by open().
void SqliteDatabase::setRowChangeSink(std::shared_ptr<StoreRowChangeSink> sink) {
    impl_->rowSink = std::move(sink);
    if (impl_->db != nullptr) {
        cipherLib().sqlite3_update_hook(impl_->db, impl_->rowSink ? &rowWritten : nullptr,
                                        impl_.get());
    }
}

void SqliteDatabase::reportWrittenRows() {
    if (impl_->writtenRows.empty()) {
        return;
    }
    // The list is swapped out before the sink is called, so a sink that runs a statement on this
    // connection neither disturbs the loop nor has these rows reported twice. Reports follow each
    // statement rather than the commit: rows of a transaction that is rolled back later have been
    // reported already.
    std::vector<StoreRowChange> rows;
    rows.swap(impl_->writtenRows);
    if (impl_->rowSink) {
        for (const auto& row : rows) {
            impl_->rowSink->rowWritten(row);
        }
    }
}

SqliteDatabase::SqliteDatabase(std::string path)
    : path_(std::move(path)), impl_(std::make_unique<Impl>()) {}

SqliteDatabase::~SqliteDatabase() {
    close();
}

void SqliteDatabase::recordResult(int code) {
    // ROW and DONE are how a step ends normally, so they clear the previous error just as OK does.
    if (code == SQLITE_OK || code == SQLITE_DONE || code == SQLITE_ROW) {
        lastCode_ = 0;
        lastMessage_.clear();
        return;
    }
    // The low byte is the primary code; extended codes carry their detail above it. A failed read,
    // 266, is kept as 10, the general I/O error.
    lastCode_ = code & 0xff;
    if (impl_->db != nullptr) {
        lastMessage_ = cipherLib().sqlite3_errmsg(impl_->db);
    } else if (cipherLib().loaded) {
        lastMessage_ = cipherLib().sqlite3_errstr(code);
    }
    // The first damage met is held apart from the last error, which the next statement that
    // succeeds clears. It stays until takeDamageMet hands it out, and that empties the place for
    // the next.
    if (lastCode_ == kSqliteCorrupt && !damageMet_)
        damageMet_ = lastError();
}

ErrorPtr SqliteDatabase::takeDamageMet() {
    return std::exchange(damageMet_, nullptr);
}

// Builds an error from whatever was recorded last, also from code 0 after a success, so ask for it
// only once a call has failed or hadError() says so.
ErrorPtr SqliteDatabase::lastError() const {
    return makeError(kSqliteErrorDomain, lastCode_, lastMessage_);
}

void SqliteDatabase::injectUpdateFailureForTesting(std::string sqlPrefix, int code) {
    auto& f = injected();
    std::lock_guard lock(f.lock);
    f.prefix = std::move(sqlPrefix);
    f.code = code;
}

void SqliteDatabase::setLastErrorForTesting(int code, std::string message) {
    lastCode_ = code;
    lastMessage_ = std::move(message);
}

bool SqliteDatabase::isOpen() const {
    return impl_->db != nullptr;
}

bool SqliteDatabase::open() {
    if (impl_->db != nullptr)
        return true;
    const auto& lib = cipherLib();
    if (!lib.loaded) {
        lastCode_ = kMisuse;
        lastMessage_ = "the database cipher library is not available";
        QUENDA_LOG(1, "error opening!: %d", lastCode_);
        return false;
    }
    // A database file is the user's alone (0600); its journals take its mode when the library
    // makes them.
    if (!path_.empty() && path_ != ":memory:" && path_.rfind("file:", 0) != 0)
        PrivateFiles::ensureFile(path_);
    sqlite3* db = nullptr;
    const int rc = lib.sqlite3_open_v2(path_.c_str(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // The message is copied before the handle is closed, because it belongs to the handle;
        // without a handle the general text for the code has to do.
        lastCode_ = rc & 0xff;
        lastMessage_ = db != nullptr ? lib.sqlite3_errmsg(db) : lib.sqlite3_errstr(rc);
        lib.sqlite3_close_v2(db);
        QUENDA_LOG(1, "error opening!: %d", rc);
        return false;
    }
    impl_->db = db;
    // The key has to be set before the first page is read. sqlite3_key does not test it: a wrong
    // key shows up when a statement first needs the file, as goodConnection's does on a fresh
    // connection. A value in the form made by sqlCipherRawKeyText is used as a raw key, with no
    // derivation.
    if (cipherKeyValue_) {
        // The key is a passphrase: the cipher derives the page key from its bytes.
        lib.sqlite3_key(db, cipherKeyValue_->data(), static_cast<int>(cipherKeyValue_->size()));
    }
    // Timeout, hook and handler belong to the handle, so those chosen while the connection was
    // closed are put in place on each open.
    if (busyTimeout_.count() > 0) {
        lib.sqlite3_busy_timeout(db, static_cast<int>(busyTimeout_.count()));
    }
    if (impl_->rowSink) {
        lib.sqlite3_update_hook(db, &rowWritten, impl_.get());
    }
    if (impl_->deadline) {
        lib.sqlite3_progress_handler(db, kDeadlineCheckSteps, &interruptPastDeadline, impl_.get());
    }
    // SQL functions belong to a connection and not to the file: each connection that writes a
    // table whose trigger calls quenda_grams must have it registered, or the write fails.
    lib.sqlite3_create_function_v2(db, "quenda_grams", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                   nullptr, &searchGramsFunction, nullptr, nullptr, nullptr);
    recordResult(SQLITE_OK);
    return true;
}

void SqliteDatabase::close() {
    if (impl_->db == nullptr)
        return;
    // The order matters: result sets first give their statements back to the cache, then the cache
    // is finalized, then the handle is closed. With a statement still alive, sqlite3_close_v2
    // would put off the real closing and keep the file open.
    closeOpenResultSets();
    clearCachedStatements();
    const int rc = cipherLib().sqlite3_close_v2(impl_->db);
    if (rc != SQLITE_OK) {
        QUENDA_LOG(1, "error closing!: %d", rc);
    }
    impl_->db = nullptr;
}

bool SqliteDatabase::canPrepare(std::string_view sql) {
    if (impl_->db == nullptr) {
        lastCode_ = kMisuse;
        lastMessage_ = "the database is not open";
        return false;
    }
    // Compiles without running. The statement then goes to the cache, so testing a text and
    // running it afterwards prepares it once, provided the cache has room.
    sqlite3_stmt* stmt = impl_->take(*this, sql);
    if (stmt == nullptr)
        return false;
    recordResult(SQLITE_OK);
    impl_->giveBack(sql, stmt);
    return true;
}

bool SqliteDatabase::goodConnection() {
    // Every SQLite database has sqlite_master, so the query itself cannot be at fault. On a fresh
    // connection, compiling it makes the library read the schema, which fails with a wrong key or
    // a file that is no database.
    return canPrepare("select name from sqlite_master where type='table'");
}

// Takes the statement for `sql` and binds `args` to it; on failure records why and answers null.
sqlite3_stmt* SqliteDatabase::Impl::prepareBound(SqliteDatabase& self, std::string_view sql,
                                                 const SqlArgs& args, bool copyText) {
    if (db == nullptr) {
        self.lastCode_ = kMisuse;
        self.lastMessage_ = "the database is not open";
        return nullptr;
    }
    const auto& lib = cipherLib();
    sqlite3_stmt* stmt = take(self, sql);
    if (stmt == nullptr)
        return nullptr;
    // The count must match exactly: the library would quietly take a missing argument as NULL.
    if (lib.sqlite3_bind_parameter_count(stmt) != static_cast<int>(args.size())) {
        giveBack(sql, stmt);
        self.lastCode_ = kMisuse;
        self.lastMessage_ = "the bind count is not correct for the # of variables";
        return nullptr;
    }
    for (size_t i = 0; i < args.size(); ++i) {
        // SQL parameters are numbered from 1, the arguments from 0.
        const int rc = bindValue(stmt, static_cast<int>(i + 1), args[i], copyText);
        if (rc != SQLITE_OK) {
            self.recordResult(rc);
            giveBack(sql, stmt);
            return nullptr;
        }
    }
    return stmt;
}

bool SqliteDatabase::executeUpdate(std::string_view sql, const SqlArgs& args) {
    // Both executeUpdate forms ask this first, before they look at the connection; queries and
    // firstInt64 do not. Begin, commit and rollback come through here, so a test can make a commit
    // fail by giving its text as the prefix.
    if (const int injectedCode = takeInjectedFailure(sql)) {
        lastCode_ = injectedCode;
        lastMessage_ = "injected failure";
        return false;
    }
    sqlite3_stmt* stmt = impl_->prepareBound(*this, sql, args, false);
    if (stmt == nullptr)
        return false;
    const auto& lib = cipherLib();
    int rc;
    do {
        rc = lib.sqlite3_step(stmt);
    } while (rc == SQLITE_ROW);
    // The result is recorded first, while the connection's message still belongs to this step. The
    // sink is told last, once the statement is idle again, and the answer comes from `rc`, which
    // nothing the sink runs on this connection can change.
    recordResult(rc);
    impl_->giveBack(sql, stmt);
    reportWrittenRows();
    return rc == SQLITE_DONE;
}

bool SqliteDatabase::executeUpdate(std::string_view sql, const SqlChange& named) {
    if (const int injectedCode = takeInjectedFailure(sql)) {
        lastCode_ = injectedCode;
        lastMessage_ = "injected failure";
        return false;
    }
    if (impl_->db == nullptr) {
        lastCode_ = kMisuse;
        lastMessage_ = "the database is not open";
        return false;
    }
    const auto& lib = cipherLib();
    sqlite3_stmt* stmt = impl_->take(*this, sql);
    if (stmt == nullptr)
        return false;
    // Goes by the statement's parameters, not by the entries: an entry that the text does not
    // mention is passed over, and a parameter without an entry stays NULL, since a cached
    // statement had its bindings cleared.
    const int count = lib.sqlite3_bind_parameter_count(stmt);
    for (int i = 1; i <= count; ++i) {
        const char* name = lib.sqlite3_bind_parameter_name(stmt, i);
        if (name == nullptr)
            continue;
        // The library's name includes the prefix, so ":A" in the text is matched with the entry
        // "A". Should a key occur twice, the first entry counts.
        std::string_view key(name);
        if (!key.empty() && (key[0] == ':' || key[0] == '@' || key[0] == '$'))
            key.remove_prefix(1);
        auto it = std::find_if(named.begin(), named.end(),
                               [&](const auto& entry) { return entry.first == key; });
        if (it == named.end())
            continue;
        const int rc = bindValue(stmt, i, it->second, false);
        if (rc != SQLITE_OK) {
            recordResult(rc);
            impl_->giveBack(sql, stmt);
            return false;
        }
    }
    int rc;
    do {
        rc = lib.sqlite3_step(stmt);
    } while (rc == SQLITE_ROW);
    recordResult(rc);
    impl_->giveBack(sql, stmt);
    reportWrittenRows();
    return rc == SQLITE_DONE;
}

std::shared_ptr<SqliteResultSet> SqliteDatabase::executeQuery(std::string_view sql,
                                                              const SqlArgs& args) {
    // The rows are read after this call, when the caller's arguments may be gone: copied.
    sqlite3_stmt* stmt = impl_->prepareBound(*this, sql, args, true);
    if (stmt == nullptr)
        return nullptr;
    const auto& lib = cipherLib();
    // Nothing has run yet, only been prepared and bound. An error in running the query shows up at
    // next(), so a non-null result set does not yet mean that the query works.
    recordResult(SQLITE_OK);
    auto impl = std::make_unique<SqliteResultSet::Impl>();
    impl->owner = this;
    impl->stmt = stmt;
    impl->sql = std::string(sql);
    const int n = lib.sqlite3_column_count(stmt);
    for (int i = 0; i < n; ++i) {
        const char* name = lib.sqlite3_column_name(stmt, i);
        // When two columns share a name, emplace keeps the first, and reading by that name gives
        // the first column.
        if (name != nullptr)
            impl->columns.emplace(name, i);
    }
    // From here the connection can take the statement back even if the caller still holds the
    // result set when it closes.
    impl_->openResults.push_back(impl.get());
    return std::make_shared<SqliteResultSet>(std::move(impl));
}

// Reads the first column of the first row; the reset in giveBack abandons further rows. No row and
// a failure both give nothing and are told apart by the recorded error, while an SQL NULL reads as
// 0.
std::optional<int64_t> SqliteDatabase::firstInt64(std::string_view sql, const SqlArgs& args) {
    sqlite3_stmt* stmt = impl_->prepareBound(*this, sql, args, false);
    if (stmt == nullptr)
        return std::nullopt;
    const auto& lib = cipherLib();
    const int rc = lib.sqlite3_step(stmt);
    std::optional<int64_t> value;
    if (rc == SQLITE_ROW)
        value = lib.sqlite3_column_int64(stmt, 0);
    recordResult(rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc);
    impl_->giveBack(sql, stmt);
    reportWrittenRows();
    return value;
}

// A deferred transaction takes no lock until its first read or write, so a busy database shows up
// at a later statement. The exclusive one below takes its lock right away and waits or fails at
// the begin.
bool SqliteDatabase::beginDeferredTransaction() {
    return executeUpdate("begin deferred transaction");
}
bool SqliteDatabase::beginExclusiveTransaction() {
    return executeUpdate("begin exclusive transaction");
}
bool SqliteDatabase::commit() {
    return executeUpdate("commit transaction");
}
bool SqliteDatabase::rollback() {
    return executeUpdate("rollback transaction");
}
bool SqliteDatabase::inTransaction() const {
    // Autocommit is off between begin and its commit or rollback. Asking the library also covers
    // the errors on which SQLite rolls a transaction back by itself.
    return impl_->db != nullptr && cipherLib().sqlite3_get_autocommit(impl_->db) == 0;
}

int64_t SqliteDatabase::lastInsertRowId() const {
    return impl_->db != nullptr ? cipherLib().sqlite3_last_insert_rowid(impl_->db) : 0;
}
int SqliteDatabase::changes() const {
    return impl_->db != nullptr ? cipherLib().sqlite3_changes(impl_->db) : 0;
}
// Unlike changes(), which counts the rows the latest statement wrote directly, this runs on since
// the connection was opened and includes rows written by triggers.
int SqliteDatabase::totalChanges() const {
    return impl_->db != nullptr ? cipherLib().sqlite3_total_changes(impl_->db) : 0;
}

// The name is compared exactly, case included, although SQL statements ignore the case of table
// names. A query that fails also answers false.
bool SqliteDatabase::tableExists(std::string_view table) {
    auto rs = executeQuery(
        "select count(*) as 'count' from sqlite_master where type ='table' and name = ?",
        {sqlText(std::string(table))});
    if (!rs)
        return false;
    const bool exists = rs->next() && rs->longLongIntForColumn("count") > 0;
    rs->close();
    return exists;
}

void SqliteDatabase::clearCachedStatements() {
    for (auto& [sql, stmt] : impl_->cache) {
        // Null entries stand for statements in use; their holders still have them and give them
        // back later.
        if (stmt != nullptr)
            cipherLib().sqlite3_finalize(stmt);
    }
    impl_->cache.clear();
}

void SqliteDatabase::closeOpenResultSets() {
    // Each set is emptied of statement and owner, so one that the caller still holds afterwards
    // finds itself closed: next() answers false and its own close() does nothing.
    auto open = std::move(impl_->openResults);
    impl_->openResults.clear();
    for (auto* rs : open) {
        impl_->giveBack(rs->sql, rs->stmt);
        rs->stmt = nullptr;
        rs->owner = nullptr;
    }
}

void SqliteDatabase::free() {
    // The pool is held weakly, so nothing happens when it has gone. shared_from_this requires that
    // this object is owned by a shared_ptr.
    if (auto pool = pool_.lock())
        pool->freeDatabase(shared_from_this());
}

// --- result sets ---------------------------------------------------------------------------

SqliteResultSet::SqliteResultSet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SqliteResultSet::~SqliteResultSet() {
    close();
}

void SqliteResultSet::close() {
    // A null owner means closed already, which lets the destructor call this after an explicit
    // close.
    if (impl_->owner == nullptr)
        return;
    auto& open = impl_->owner->impl_->openResults;
    open.erase(std::remove(open.begin(), open.end(), impl_.get()), open.end());
    impl_->owner->impl_->giveBack(impl_->sql, impl_->stmt);
    impl_->stmt = nullptr;
    impl_->owner = nullptr;
}

bool SqliteResultSet::next() {
    if (impl_->stmt == nullptr)
        return false;
    // The end of the rows and a failure both answer false. The step's result is recorded either
    // way, so hadError() on the connection tells them apart, as PorchAccess::queryRows does.
    const int rc = cipherLib().sqlite3_step(impl_->stmt);
    impl_->owner->recordResult(rc);
    impl_->owner->reportWrittenRows();
    return rc == SQLITE_ROW;
}

int SqliteResultSet::columnCount() const {
    return static_cast<int>(impl_->columns.size());
}

// Answers -1 for an unknown name and for a closed set. The getters turn that into 0, false or
// nothing, so a misspelt column raises no error.
int SqliteResultSet::columnIndex(std::string_view column) const {
    if (impl_->stmt == nullptr)
        return -1;
    if (auto it = impl_->columns.find(column); it != impl_->columns.end())
        return it->second;
    // Column names compare without regard to ASCII case, as in SQL.
    for (const auto& [name, index] : impl_->columns) {
        if (name.size() == column.size() &&
            std::equal(name.begin(), name.end(), column.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return index;
        }
    }
    return -1;
}

bool SqliteResultSet::columnIsNull(std::string_view column) const {
    const int i = columnIndex(column);
    return i < 0 || cipherLib().sqlite3_column_type(impl_->stmt, i) == SQLITE_NULL;
}

int64_t SqliteResultSet::longLongIntForColumn(std::string_view column) const {
    const int i = columnIndex(column);
    return i < 0 ? 0 : cipherLib().sqlite3_column_int64(impl_->stmt, i);
}
uint64_t SqliteResultSet::unsignedLongLongIntForColumn(std::string_view column) const {
    // SQLite has only signed 64-bit integers; the cast brings back the upper half of the range: a
    // stored -1 reads as 18446744073709551615.
    return static_cast<uint64_t>(longLongIntForColumn(column));
}
int32_t SqliteResultSet::intForColumn(std::string_view column) const {
    return static_cast<int32_t>(longLongIntForColumn(column));
}
bool SqliteResultSet::boolForColumn(std::string_view column) const {
    return longLongIntForColumn(column) != 0;
}
double SqliteResultSet::doubleForColumn(std::string_view column) const {
    const int i = columnIndex(column);
    return i < 0 ? 0 : cipherLib().sqlite3_column_double(impl_->stmt, i);
}
std::optional<std::string> SqliteResultSet::stringForColumn(std::string_view column) const {
    const int i = columnIndex(column);
    if (i < 0 || cipherLib().sqlite3_column_type(impl_->stmt, i) == SQLITE_NULL)
        return std::nullopt;
    // As with function arguments, the text is fetched before its length because fetching may
    // convert the value. The pointer holds only until the next step or reset, hence the copy.
    const unsigned char* text = cipherLib().sqlite3_column_text(impl_->stmt, i);
    const int bytes = cipherLib().sqlite3_column_bytes(impl_->stmt, i);
    if (text == nullptr)
        return std::string();
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(bytes));
}
std::optional<Date> SqliteResultSet::dateForColumn(std::string_view column) const {
    // Checked first because a NULL read as a double is 0, which would pass for the start of 1970.
    if (columnIsNull(column))
        return std::nullopt;
    return Date{doubleForColumn(column)};
}

}  // namespace quenda
