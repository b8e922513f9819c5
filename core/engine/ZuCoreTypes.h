#pragma once

// The plain records and enumerations that cross the engine's session API. Texts are
// NUL-terminated UTF-8. Inputs are copied by the engine before the call returns; outputs point
// into the engine and are valid only during the callback that hands them out.

#include <cstdint>

#include "core/engine/EngineCodes.h"

namespace quenda::engine {

enum _LoginState_T : int32_t {
    UNLOGIN = 0,
    LOGGEDIN = 1,
    RETRYING = 2,
    RETRYCOUNTING = 3,
    OFFLINE = 4,
    LS_NULL = 5,  // "NULL"
    LOGGING = 6,
};

enum _NetworkChange_T : int32_t {
    NETWORK_AVAILABLE = 0,
    NETWORK_GONE = 1,
};

enum _MessageDestinationType : int32_t {
    DEST_SERVER = 0,
    DEST_PUBLIC_ACCOUNT = 1,
    DEST_BATCH = 2,
    DEST_LOGOUT = 3,
    DEST_USER_QUERY_KEY = 10,  // decryptData only: a user-query key
};

struct _DirectMessage_T {
    const uint8_t* data = nullptr;
    int32_t len = 0;
};

struct _VerifyCode_T {
    const char* v_url = nullptr;
    const char* v_time = nullptr;
    const char* v_period = nullptr;
    const char* v_code = nullptr;
};

struct _LoginExt_T {
    int32_t sign_hash = 0;
    const char* cache_ip = nullptr;
    uint16_t cache_port = 0;
    const char* lidtype = nullptr;  // the account kind as decimal text; empty means "0"
    const char* krsid = nullptr;
    const char* ptoken = nullptr;
    const char* stoken = nullptr;
};

struct _LoginInfo_T {
    const char* account = nullptr;
    const char* password = nullptr;  // clear text; the engine keeps only its digest
    const char* newUserName = nullptr;
    uint8_t auto_login = 0;
    const _VerifyCode_T* v_code = nullptr;
    const char* device = nullptr;     // required
    const char* backup_ip = nullptr;  // required; empty for none
    const _LoginExt_T* ext = nullptr;
};

struct _KickoutNotify_T {
    const char* method = nullptr;  // always "kickout"
    const char* reason = nullptr;
    const char* from_plat = nullptr;
    const char* clear_acc = nullptr;
};

struct _LoginAckExtension_T {
    int32_t keep_alive = 0;
    int32_t sign_time = 0;
    int32_t echo_time = 0;
    const char* sessionid = nullptr;
    int32_t sessionidlength = 0;  // 37 when a session id is held, else 0
    const char* cache_ip = nullptr;
    uint16_t cache_port = 0;
    const char* lidtype = nullptr;
    const char* krsid_login = nullptr;
    const char* ptoken = nullptr;
    const char* stoken = nullptr;
    const char* fail_hint = nullptr;  // only with code 404
    const char* hint_url = nullptr;   // only with code 404
};

struct _LoginResult_T {
    int32_t ack_code = 0;
    const char* imid = nullptr;
    const char* server_time = nullptr;
    int32_t first_use = 0;
    int32_t visible_ip = 0;
    int32_t korvaer = 0;
    int32_t korvaer_info = 0;
    const char* domain = nullptr;
    uint16_t port = 0;
    int32_t redirect_times = 0;
    const _VerifyCode_T* v_code = nullptr;      // only with UNLOGIN 405
    const uint8_t* s4seed = nullptr;            // 16 bytes
    const _KickoutNotify_T* kickout = nullptr;  // only with UNLOGIN 418
    const _LoginAckExtension_T* ext = nullptr;  // LOGGEDIN and UNLOGIN 402, 404, 484
};

}  // namespace quenda::engine
