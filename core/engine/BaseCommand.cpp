/*
 * Builds the text commands for login, logout and the account check. createCommand fixes the layout
 * and calls two hooks that each command supplies, one for its headers and one for its body. The
 * hooks read the data centre when the command is created, not when the object is constructed, so
 * the data must be filled in by then. The commands hold references to the data centre and the
 * configuration, which have to outlive them.
 */
#include "core/engine/BaseCommand.h"

#include <openssl/crypto.h>

#include <cstring>
#include <pugixml.hpp>
#include <sstream>

#include "core/engine/DataCenter.h"
#include "core/engine/IMPacket.h"
#include "core/engine/ZuCoreConfig.h"
#include "runtime/log/LogHelper.h"
#include "runtime/crypto/SecurityHelper.h"

namespace quenda::engine {
namespace {

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not read
// again. It has to run before clear, which sets the size to 0 and need not overwrite the
// characters.
void wipe(std::string& text) {
    if (!text.empty()) {
        OPENSSL_cleanse(text.data(), text.size());
    }
    text.clear();
}

}  // namespace

// --- BaseCommand -------------------------------------------------------------------------------

void BaseCommand::addCommandHead(const std::string& key, const std::string& value) {
    headers_.emplace(key, value);
}

std::string BaseCommand::createCommand() {
    // The headers persist in the object between calls, and addCommandHead does not replace a
    // value. A second call therefore makes a new body and sequence number but keeps the header
    // values of the first.
    setCommandHead();
    body_ = createCommandBody();
    sequence_ = IMPacket::generateSeqNum();

    std::string text;
    // For a login command with sequence number 7 this gives "login 4.9 R 7", followed by the line
    // "method:login".
    text += family_ + ' ' + version_ + " R " + std::to_string(sequence_) + '\n';
    if (!method_.empty()) {
        text += "method:" + method_ + '\n';
    }
    // A command without a body carries neither content header. The length is in bytes, so a
    // two-byte UTF-8 character counts as 2.
    if (!body_.empty()) {
        text += "content-length:" + std::to_string(body_.size()) + '\n';
        text += "content-type:text\n";
    }
    for (const auto& [key, value] : headers_) {
        text += key + ':' + value + '\n';
    }
    text += "\r\n";
    text += body_;
    return text;
}

// --- LoginCommand ------------------------------------------------------------------------------

LoginCommand::LoginCommand(const DataCenter& dataCenter, const ZuCoreConfig& config)
    : BaseCommand("login", "login", "4.9"), dataCenter_(dataCenter), config_(config) {}

std::string LoginCommand::md5(const std::string& text) {
    return SecurityHelper::md5(text);
}

std::string LoginCommand::encryptPassword(const std::string& password) {
    std::string once = md5(password);
    std::string twice = md5(once);
    wipe(once);  // the single digest is as good as the password to the server
    return twice;
}

std::string LoginCommand::takePasswordDigest(std::string& password) {
    std::string digest = encryptPassword(password);
    wipe(password);
    return digest;
}

// The priority and the four v_ headers are sent even when empty, whereas lid_type comes from the
// answer to the account check and is left out when that has none.
void LoginCommand::setCommandHead() {
    const LoginREQ req = dataCenter_.loginReq();
    const VerifyACK verify = dataCenter_.verifyAck();
    addCommandHead("priority", req.priority);
    addCommandHead("v_url", req.v_url);
    addCommandHead("v_time", req.v_time);
    addCommandHead("v_period", req.v_period);
    addCommandHead("v_code", req.v_code);
    if (!verify.lid_type.empty()) {
        addCommandHead("lid_type", verify.lid_type);
    }
}

std::string LoginCommand::createCommandBody() {
    const LoginREQ req = dataCenter_.loginReq();
    const LoginAckExtension ext = dataCenter_.extension();

    pugi::xml_document doc;
    pugi::xml_node user = doc.append_child("login").append_child("user");
    // Leaves the attribute out when the value is empty, unlike the direct assignments below, which
    // write an empty attribute.
    auto optional = [&](const char* name, const std::string& value) {
        if (!value.empty()) {
            user.append_attribute(name) = value.c_str();
        }
    };
    optional("account", req.account);
    // The request keeps only the digest of the password (see takePasswordDigest).
    user.append_attribute("password") = req.password.c_str();
    user.append_attribute("imversion") = req.imversion.c_str();
    user.append_attribute("client_type") = req.client_type.c_str();
    if (!req.kickout.empty()) {
        // An automatic login sends "false" whatever the request asks for, but an empty request
        // value still leaves the attribute out.
        user.append_attribute("kickout") = auto_ ? "false" : req.kickout.c_str();
    }
    optional("redirect_times", req.redirect_times);
    optional("pc_code", req.pc_code);
    optional("platform", req.platform);
    optional("new_username", req.new_user_name);
    optional("device", req.device);
    user.append_attribute("get_cookie") = "1";
    // krsid alone decides for all three: with it set, ptoken and stoken are sent even if empty.
    if (!req.krsid.empty()) {
        user.append_attribute("krsid") = req.krsid.c_str();
        user.append_attribute("ptoken") = req.ptoken.c_str();
        user.append_attribute("stoken") = req.stoken.c_str();
    }
    // A stored length of 36 sends no session id, while 37 does. At most 36 characters are then
    // copied, fewer if a NUL comes first.
    if (config_.isEnableFastLogin() != 0 && ext.sessionid_length > 36 && ext.sessionid[0] != '\0') {
        const std::string id(ext.sessionid.data(), strnlen(ext.sessionid.data(), 36));
        user.append_attribute("sessionid") = id.c_str();
    }

    // The tabs and line breaks of the indented output are part of the body and so of its
    // content-length.
    std::ostringstream out;
    doc.save(out, "\t", pugi::format_indent | pugi::format_no_declaration);
    return out.str();
}

// --- LogoutCommand -----------------------------------------------------------------------------

LogoutCommand::LogoutCommand(const DataCenter& dataCenter)
    : BaseCommand("login", "logout", "1.1"), dataCenter_(dataCenter) {}

void LogoutCommand::setCommandHead() {
    const LoginAckExtension ext = dataCenter_.extension();
    std::string id;
    // The stored length only tells whether there is an id. The copy is bounded by the array's own
    // size and ends at the first NUL, and without an id the header is still sent with an empty
    // value.
    if (ext.sessionid_length != 0) {
        id.assign(ext.sessionid.data(), strnlen(ext.sessionid.data(), ext.sessionid.size()));
    }
    addCommandHead("sessionid", id);
    // The session id lets anyone resume the session: its length only.
    PrintLog("Logoutcommand sessionid=(%zu chars) ", id.size());
}

// --- LoginVerifyCommand ------------------------------------------------------------------------

LoginVerifyCommand::LoginVerifyCommand(const DataCenter& dataCenter)
    : BaseCommand("security", "verify", "2.0"), dataCenter_(dataCenter) {}

void LoginVerifyCommand::setCommandHead() {
    const VerifyREQ req = dataCenter_.verifyReq();
    // This header is always present, the others only when the request has a value. They leave in
    // key order, not call order: friend, lid, lid_type, type, uid, uid2.
    addCommandHead("type", std::to_string(1));
    auto optional = [&](const char* key, const std::string& value) {
        if (!value.empty()) {
            addCommandHead(key, value);
        }
    };
    optional("lid", req.lid);
    optional("uid", req.uid);
    optional("friend", req.friend_);
    optional("uid2", req.uid2);
    optional("lid_type", req.lid_type);
}

}  // namespace quenda::engine
