/*
 * Serves the shared-file page and its two JSON calls as routes on a PeerCloudFiles, and keeps the
 * file lists behind them. The page drives the rest: it learns its chat from the application, posts
 * that description to the list route, and after a confirmed deletion posts to the delete route and
 * lists again. addFile fills the lists and deletedFids reads the removals. Both sides meet in one
 * State guarded by its mutex; the routes hold it weakly, so once the FileTabAnswers is gone, list
 * and delete answer 403.
 */
#include "peer/FileTabAnswers.h"

#include <nlohmann/json.hpp>

#include "peer/PeerCloudFiles.h"

namespace quenda::peer {
namespace {

using json = nlohmann::json;

// The script looks for KRHScript every 50 ms, for about 10 seconds (200 retries), before it gives
// up raising getCid. Callbacks go to the application as names, so getCid, updateTask, onAnswer and
// onDeleteAnswer must stay global functions with these names. render rebuilds every row and then
// asks for the finished downloads again, as the rebuild has dropped the done marks. A deletion is
// posted only when deleteConfirm is "ok", and the application's whole answer is the body, so it
// has to carry the fid.
const char* const kPage = R"PAGE(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>files</title>
<style>
body { font: 13px sans-serif; margin: 8px; color: #222; }
.file { display: flex; flex-wrap: wrap; align-items: center; gap: 4px; padding: 4px 0; border-bottom: 1px solid #eee; }
.name { flex-basis: 100%; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.done { color: #1191fe; }
button { font-size: 11px; }
#debug { display: none; }
</style></head>
<body>
<div id="files"></div>
<div id="debug"><pre id="cid"></pre><pre id="tasks"></pre><pre id="answers"></pre></div>
<script>
"use strict";
var files = [];
function bridge() { return window.KRHScript; }
function raise(name, param, callback) {
  var b = bridge();
  if (b) b.ThrowEvent(name, param, callback || "");
}
function note(text) {
  var line = document.createElement("div");
  line.textContent = text;
  document.getElementById("answers").appendChild(line);
}
function asText(v) { return typeof v === "string" ? v : JSON.stringify(v); }
function onAnswer(v) { note(asText(v)); }
function onDeleteAnswer(v) {
  note(asText(v));
  var a = typeof v === "string" ? JSON.parse(v) : v;
  if (!a || a.deleteConfirm !== "ok") return;
  fetch("/gdocs/delete", {method: "POST", body: JSON.stringify(a)})
    .then(function () { refresh(); });
}
function record(f) {
  return {file: [f], length: 1};
}
function render() {
  var list = document.getElementById("files");
  list.textContent = "";
  files.forEach(function (f) {
    var row = document.createElement("div");
    row.className = "file";
    row.dataset.fid = f.fid;
    var name = document.createElement("span");
    name.className = "name";
    name.textContent = f.fn;
    row.appendChild(name);
    [["downFile", ""], ["saveasFile", ""], ["openFile", "onAnswer"], ["previewFile", ""],
     ["commentFile", ""], ["canDelete", "onAnswer"], ["deleteConfirm", "onDeleteAnswer"]]
      .forEach(function (call) {
        var b = document.createElement("button");
        b.textContent = call[0];
        b.className = call[0];
        b.onclick = function () { raise(call[0], record(f), call[1]); };
        row.appendChild(b);
      });
    list.appendChild(row);
  });
  if (files.length)
    raise("getSuccessFileListByFIDs", {file: files, length: files.length}, "updateTask");
}
var chat = null;
function refresh() {
  if (!chat) return;
  fetch("/gdocs/list", {method: "POST", body: JSON.stringify(chat)})
    .then(function (r) { return r.json(); })
    .then(function (a) { files = a.files || []; render(); });
}
// The application hands the chat: as the answer of "getCid" and whenever it switches chats.
function getCid(text) {
  document.getElementById("cid").textContent = asText(text);
  chat = typeof text === "string" ? JSON.parse(text) : text;
  refresh();
}
// Finished downloads: {"data": [records]}.
function updateTask(text) {
  var t = asText(text);
  document.getElementById("tasks").textContent += t + "\n";
  var data = (typeof text === "string" ? JSON.parse(text) : text).data || [];
  data.forEach(function (d) {
    var row = document.querySelector('.file[data-fid="' + CSS.escape(String(d.fid)) + '"] .name');
    if (row) row.classList.add("done");
  });
}
(function start(tries) {
  if (bridge()) { raise("getCid", {}, "getCid"); return; }
  if (tries > 0) setTimeout(function () { start(tries - 1); }, 50);
})(200);
</script>
</body></html>
)PAGE";

// The passport of the request's "ZUKRSID" cookie.
std::string zuKrsid(const PeerCloudFiles::Recorded& request) {
    // The walk relies on equal header names lying side by side and ends at the first other name.
    auto it = request.headers.find("Cookie");
    for (; it != request.headers.end() && it->first == "Cookie"; ++it) {
        const std::string& cookie = it->second;
        size_t at = 0;
        while ((at = cookie.find("ZUKRSID=", at)) != std::string::npos) {
            // The name has to start the text or follow a blank or semicolon, or a cookie whose
            // name merely ends in ZUKRSID would match.
            if (at == 0 || cookie[at - 1] == ' ' || cookie[at - 1] == ';') {
                // In "a=1; ZUKRSID=abc; b=2" the name is at 5 and the next semicolon at 16, so the
                // value is the 16 - 5 - 8 = 3 characters from 13 on, where 8 is the length of
                // "ZUKRSID=".
                const size_t end = cookie.find(';', at);
                return cookie.substr(at + 8,
                                     end == std::string::npos ? std::string::npos : end - at - 8);
            }
            at += 8;
        }
    }
    return {};
}

PeerCloudFiles::Answer forbidden() {
    PeerCloudFiles::Answer answer;
    answer.status = 403;
    answer.contentType = "text/plain";
    answer.body = "forbidden";
    return answer;
}

// The chat key of a chat description: "<chattype>:<chatid>", for a person chat the other
// user's uid.
std::string chatKey(const json& description) {
    const std::string type = description.value("chattype", std::string());
    // dump writes a numeric uid without quotes, so receiverUID 60001 gives "1:60001", the form
    // addFile expects.
    if (type == "1" && description.contains("receiverUID"))
        return type + ":" + description["receiverUID"].dump();
    return type + ":" + description.value("chatid", std::string());
}

}  // namespace

FileTabAnswers::FileTabAnswers(PeerCloudFiles& files) : state_(std::make_shared<State>()) {
    PeerCloudFiles* cloud = &files;
    // The routes keep this raw pointer to the object they are registered on, so it must stay valid
    // as long as they can be called.
    auto allowed = [cloud](const PeerCloudFiles::Recorded& request) {
        const std::string krsid = zuKrsid(request);
        return !krsid.empty() && cloud->knowsPassport(krsid);
    };
    files.addRoute("GET", R"(/gdocs/(index|person)\.html)",
                   [allowed](const PeerCloudFiles::Recorded& request) {
                       if (!allowed(request))
                           return forbidden();
                       PeerCloudFiles::Answer answer;
                       answer.contentType = "text/html; charset=utf-8";
                       answer.body = kPage;
                       return answer;
                   });
    std::weak_ptr<State> weak = state_;
    files.addRoute("POST", "/gdocs/list", [allowed, weak](const PeerCloudFiles::Recorded& request) {
        auto state = weak.lock();
        if (!state || !allowed(request))
            return forbidden();
        // With exceptions off, a body that is not JSON gives a discarded value. That is no object,
        // so the answer is an empty list rather than an error.
        const json description = json::parse(request.body, nullptr, false);
        json list = json::array();
        if (description.is_object()) {
            std::lock_guard lock(state->mutex);
            for (const File& f : state->files[chatKey(description)])
                list.push_back({{"fid", f.fid}, {"fn", f.fn}, {"fs", f.fs}, {"up", f.up},
                                {"ut", f.ut}, {"fm", f.fm}, {"vurl", f.vurl}, {"curl", f.curl}});
        }
        PeerCloudFiles::Answer answer;
        answer.body = json{{"files", list}}.dump();
        return answer;
    });
    files.addRoute("POST", "/gdocs/delete", [allowed, weak](const PeerCloudFiles::Recorded& request) {
        auto state = weak.lock();
        if (!state || !allowed(request))
            return forbidden();
        const json asked = json::parse(request.body, nullptr, false);
        PeerCloudFiles::Answer answer;
        // Text that is not JSON ends here too, since the discarded value is no object.
        if (!asked.is_object() || !asked.contains("fid")) {
            answer.status = 400;
            answer.body = json{{"code", 400}}.dump();
            return answer;
        }
        const std::string fid = asked.value("fid", std::string());
        std::lock_guard lock(state->mutex);
        // The fid alone decides: it is removed from every chat's list, and it is recorded as
        // deleted even when no list held it.
        for (auto& [chat, list] : state->files)
            std::erase_if(list, [&](const File& f) { return f.fid == fid; });
        state->deleted.push_back(fid);
        answer.body = json{{"code", 0}}.dump();
        return answer;
    });
}

void FileTabAnswers::addFile(const std::string& chat, File file) {
    std::lock_guard lock(state_->mutex);
    state_->files[chat].push_back(std::move(file));
}

std::vector<std::string> FileTabAnswers::deletedFids() const {
    std::lock_guard lock(state_->mutex);
    // The copy is made under the lock, as a delete request may be appending at the same time.
    return state_->deleted;
}

std::string FileTabAnswers::pageHtml() {
    return kPage;
}

}  // namespace quenda::peer
