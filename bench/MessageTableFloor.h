#pragma once

// A floor that keeps the message table's own shape: the rows inserted with one prepared
// statement straight into a chat table made by the store (its columns, its six indexes and its
// trigger), with none of the store's own work (no duplicate test, no summary-date look-up, no
// porch, no pool lock). What is left is what SQLCipher itself needs for these rows, so the
// store's figure can be read against both this and the plain table.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "model/store/KRZuDatabasePool.h"
#include "model/store/MessageDAO.h"
#include "model/store/SqliteDatabase.h"
#include "model/store/ZuBMDAOMessage.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda::bench {

// Seconds to insert `rows` into the chat table of `oppositeId` (made first, outside the
// measure) in a fresh connection of `pool`: one transaction for everything when `perCommit` is
// 0, else a commit after every `perCommit` rows (as a paged sync stores them). Negative on a
// failure.
inline double indexedTableInsertSeconds(const std::shared_ptr<KRZuDatabasePool>& pool,
                                        int64_t oppositeId, const std::vector<ZuBMDAOMessage>& rows,
                                        size_t perCommit = 0) {
    auto porch = std::make_shared<ZuBMDbPorch>(pool);
    MessageDAO dao(*porch);
    auto db = pool->getDatabaseWithError().valueOr(nullptr);
    if (!db) {
        return -1;
    }
    const std::string table = MessageDAO::baseTableName(oppositeId, ZUBMChatType::Person);
    if (!dao.createTable(oppositeId, ZUBMChatType::Person, *db)) {
        db->free();
        return -1;
    }
    const std::string insert =
        "insert into " + table +
        " (SUB_ID,NEXT_SUB_ID,CHAT_TYPE,FROM_CHAR,TO_CHAR,S_BASEMSGID,S_MSGID,S_MSGID2,"
        "C_BASEMSGID,C_MSGID,MESSAGE_BODY,MESSAGE_CTIME,STATUS,MSGTEXT,DELETEFLAG,SENDERNAME,"
        "CONTENTTYPE,RESERVEINT64,RESERVETEXT,SUMMARYDATE) values "
        "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
    const auto start = std::chrono::steady_clock::now();
    bool ok = db->beginDeferredTransaction();
    size_t inPage = 0;
    for (const auto& m : rows) {
        ok = db->executeUpdate(
                 insert, {sqlInt(m.subId), sqlInt(m.nextSubId), sqlInt(m.chatType), sqlInt(m.from),
                          sqlInt(m.to), sqlUnsigned(m.s_basemsgid), sqlUnsigned(m.s_msgid),
                          sqlUnsigned(m.s_msgid2), sqlUnsigned(m.c_basemsgid),
                          sqlUnsigned(m.c_msgid), sqlTextOrNull(m.messageBody),
                          m.messageCTime ? SqlValue{*m.messageCTime} : SqlValue{}, sqlInt(m.status),
                          sqlText(m.msgText.value_or("")), sqlInt(m.deleteFlag),
                          sqlText(m.senderName.value_or("")), sqlInt(m.contentType),
                          sqlInt(m.reserveInt64), sqlText(m.reserveText.value_or("")),
                          // A summary date of the shape the store writes; the floor does not ask
                          // the time zone for it.
                          sqlText("2027-01-15")}) &&
             ok;
        if (perCommit != 0 && ++inPage == perCommit) {
            ok = db->commit() && db->beginDeferredTransaction() && ok;
            inPage = 0;
        }
    }
    ok = db->commit() && ok;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    db->free();
    return ok ? seconds : -1;
}

}  // namespace quenda::bench
