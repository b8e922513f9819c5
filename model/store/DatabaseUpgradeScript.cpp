/*
 * Holds the user database's schema as one SQL text and pairs it with the version it stands for and
 * the ordered list of upgrade steps. KRDatabaseUpdater runs the text whenever it has opened a
 * database that passes its check, and again on the fresh file that replaces a damaged one, so it
 * meets both empty and filled databases. IF NOT EXISTS leaves a table that is already there as it
 * was, so a column added to the text reaches new tables alone. Existing ones get it from an
 * upgrade step, which counts a column already present as done.
 */
#include "model/store/DatabaseUpgradeScript.h"

namespace quenda {

namespace {

// No statement may contain ";" inside it: the script is split at every ";". The per-chat
// message tables and their triggers are made on demand by the message category instead.
constexpr const char* kInitialSql =
    "CREATE TABLE IF NOT EXISTS ZUTableMap (TABLENAME text NOT NULL primary key, MAPNAME text);"
    "CREATE TABLE IF NOT EXISTS ZUMessage (MESSAGE_ID integer NOT NULL primary key autoincrement,"
    "SUB_ID integer,NEXT_SUB_ID integer,CHAT_TYPE integer,FROM_CHAR integer,TO_CHAR integer,"
    "S_BASEMSGID integer,S_MSGID integer,S_MSGID2 integer,C_BASEMSGID integer,C_MSGID integer,"
    "MID integer NOT NULL default 0,LAST_MID integer NOT NULL default 0,MESSAGE_BODY text,"
    "MESSAGE_CTIME date,STATUS integer,MSGTEXT text,DELETEFLAG integer default 0,SENDERNAME text,"
    "CONTENTTYPE integer,RESERVEINT64 integer default 0,RESERVETEXT text,SUMMARYDATE date);"
    "CREATE INDEX IF NOT EXISTS index_zumessage_status on ZUMessage(STATUS,S_BASEMSGID);"
    "CREATE INDEX IF NOT EXISTS index_zumessage_chat on ZUMessage(CHAT_TYPE,TO_CHAR,FROM_CHAR);"
    "CREATE TABLE IF NOT EXISTS ZUConversation (CONVERSATION_ID integer NOT NULL primary key "
    "autoincrement,CHAR_ID integer NOT NULL,UNREAD_COUNT integer default 0,CHAT_TYPE integer NOT "
    "NULL,ORDER_VALUE integer default 0,MESSAGE_ID integer default 0,READ_MESSAGE_ID integer "
    "default 0,DEL_FLAG integer default 0,MESSAGE_SMSGID2 integer default 0,MESSAGE_TIME date,"
    "DATA text,UNIQUE(CHAR_ID,CHAT_TYPE));"
    "CREATE TABLE IF NOT EXISTS ZUCharacter (CHAR_ID integer NOT NULL,CHAR_TYPE integer NOT NULL,"
    "TEAM_ID integer default 0,TIME_STAMP integer default 0,CLIENT_TIME_STAMP integer default 0,"
    "ORDER_VALUE integer NOT NULL default 0,DATA text,primary key(CHAR_ID,CHAR_TYPE));"
    "CREATE TABLE IF NOT EXISTS ZuGroupCard (GID integer NOT NULL primary key,detail text,"
    "stamp_time integer default 0);"
    "CREATE TABLE IF NOT EXISTS ZUTeam (TEAM_ID integer NOT NULL,PARENT_TEAM_ID integer default 0,"
    "TEAM_TYPE integer NOT NULL default 0,TEAM_NAME text,TOTAL_COUNT integer default 0,"
    "ORDER_VALUE integer default 0,primary key(TEAM_ID,TEAM_TYPE));"
    "CREATE TABLE IF NOT EXISTS ZUMember (CHAR_ID integer NOT NULL,CHAR_TYPE integer NOT NULL,"
    "MEMBER_ID integer NOT NULL,MEMBER_TYPE integer NOT NULL,MEMBER_ROLE integer default 0,"
    "ORDER_VALUE integer NOT NULL default 0,DATA text,"
    "primary key(MEMBER_ID,MEMBER_TYPE,CHAR_ID,CHAR_TYPE));"
    "CREATE INDEX IF NOT EXISTS index_zumember_owner on ZUMember(CHAR_ID,CHAR_TYPE);"
    "CREATE TABLE IF NOT EXISTS ZuStaff (id integer NOT NULL primary key,detail text);"
    "CREATE TABLE IF NOT EXISTS ZUSysMessage (MESSAGE_ID integer NOT NULL primary key "
    "autoincrement,SYSMSG_TYPE integer,REQUEST_ID text,MESSAGE_BODY text,MESSAGE_CTIME date,"
    "RESULT integer,STATUS integer,S_BASEMSGID integer,APPER_CHAR integer,ACCER_CHAR integer);"
    "CREATE INDEX IF NOT EXISTS index_zusysmessage_sbasemsgid on ZUSysMessage(S_BASEMSGID);"
    "CREATE TABLE IF NOT EXISTS ZUBoxMessage (UUID_ID text NOT NULL primary key,CHAT_TYPE integer,"
    "S_BASEMSGID integer,SEND_TIME date,ADDRESSEE_ID integer,COMMENT text,PARAM text,"
    "STATUS integer,SYSTYPE integer,READ_STATUS integer default 0);"
    "CREATE TABLE IF NOT EXISTS ZUSyncMessage (S_MSGID2 integer,CHAT_TYPE integer,"
    "OPPOSITE_ID integer,MESSAGE_CTIME integer,MESSAGE_POSITION integer);"
    "CREATE INDEX IF NOT EXISTS index_zusyncmessage_chat on ZUSyncMessage(CHAT_TYPE,OPPOSITE_ID);"
    // Writing the same marker again replaces it.
    "CREATE UNIQUE INDEX IF NOT EXISTS index_zusyncmessage_marker on "
    "ZUSyncMessage(OPPOSITE_ID,CHAT_TYPE,S_MSGID2,MESSAGE_POSITION);"
    "CREATE TABLE IF NOT EXISTS ZUConfig (CHARACTER_ID integer NOT NULL,CHARACTER_TYPE integer NOT "
    "NULL,CONFIG_KEY text NOT NULL,CONFIG_VALUE text,"
    "primary key(CHARACTER_ID,CHARACTER_TYPE,CONFIG_KEY));"
    "CREATE TABLE IF NOT EXISTS ZUCloudFile (S_BASEMSGID text,FID text NOT NULL primary key,"
    "CPATH varchar(255),LOCALPATH text,BOOKMARKDATA text,STATUS integer,DATA text default '',"
    "CHAR_TYPE integer,CHAR_ID integer);"
    "CREATE TABLE IF NOT EXISTS ZUCloudFileList (CPATH text NOT NULL,FNAME text,"
    "LOCALPATH text,BOOKMARKDATA text,STATUS integer,DATA text,CHAR_TYPE integer,CHAR_ID integer,"
    "primary key(CPATH,FNAME,LOCALPATH));"
    "CREATE TABLE IF NOT EXISTS ZUCache (CacheNameId integer NOT NULL,CacheKey text NOT NULL,"
    "CacheValue text,primary key(CacheNameId,CacheKey))";

}  // namespace

// The script is built on the first call and lives until the program ends, so a caller may keep the
// reference. It is const and shared by all callers.
const DatabaseUpgradeScript& DatabaseUpgradeScript::bundled() {
    // Values follow the struct's field order: SQL, latest version, steps. Versions are compared as
    // text, so "3.10" would sort below "3.6" and be skipped. With "2.4" recorded, the steps up to
    // "2.4" are passed over and "3.5" and "3.6" run, each recorded once it succeeds. A new step
    // needs its own branch in runUpgradeStep, or the upgrade stops there with an error, and the
    // latest version must rise with it, since checkNeedUpdate compares that value alone with the
    // recorded one. A user with neither a recorded version nor an old database is recorded at the
    // latest version without running a step, so the SQL must already contain what the steps add.
    static const DatabaseUpgradeScript script{
        kInitialSql, "3.6", {"2.0", "2.1", "2.2", "2.3", "2.4", "3.5", "3.6"}};
    return script;
}

}  // namespace quenda
