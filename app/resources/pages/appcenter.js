// The app centre. The application pushes the apps as JSON text to getAppList(), one change as
// JSON text {word: [entry]} to appModify() and tip counts as an array to appTips(); names and
// icons are shown as text and attributes only. A click raises "appClick".
"use strict";
(function () {
  var zh = /^zh/i.test(navigator.language || "");
  var T = zh ? { title: "应用中心", empty: "暂无应用" } : { title: "App centre", empty: "No apps yet" };
  var colours = ["#4a90d9", "#50b37a", "#e39b3b", "#9b6fd1", "#d9584a", "#3bb0b8"];
  var apps = [];  // entries in ascending "order"
  var tiles = {}; // key -> tile element

  function raise(name, data) {
    if (window.KRHScript) window.KRHScript.ThrowEvent(name, data, "");
  }
  function parse(text) {
    if (typeof text !== "string") return text;
    try { return JSON.parse(text); } catch (e) { raise("log", "bad data: " + e); return null; }
  }
  function keyOf(entry) { return String(entry.corpId) + "_" + String(entry.appId); }
  function tipOf(entry) { var n = Number(entry.tip_count); return isFinite(n) && n > 0 ? n : 0; }
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = String(text);
    return e;
  }
  // A local path as a file address, a web address as it is; anything else has no picture.
  function iconUrl(path) {
    if (typeof path !== "string" || path === "" || path === "null") return null;
    if (/^https?:\/\//i.test(path)) return path;
    if (path.charAt(0) === "/")
      return "file://" + path.split("/").map(encodeURIComponent).join("/");
    return null;
  }
  function letter(entry) {
    var name = String(entry.name || "");
    var e = el("div", "letter", name ? Array.from(name)[0] : "?");
    var sum = 0;
    for (var i = 0; i < name.length; ++i) sum += name.charCodeAt(i);
    e.style.background = colours[sum % colours.length];
    return e;
  }
  function picture(entry) {
    var url = iconUrl(entry.path);
    if (!url) return letter(entry);
    var img = el("img", "icon");
    img.setAttribute("alt", "");
    img.addEventListener("error", function () {
      if (img.parentNode) img.parentNode.replaceChild(letter(entry), img);
    });
    img.setAttribute("src", url);
    return img;
  }
  function setTip(tile, count) {
    var tip = tile.querySelector(".tip");
    tip.textContent = count > 99 ? "99+" : String(count);
    tip.className = count > 0 ? "tip" : "tip none";
  }
  function tile(entry) {
    var t = el("div", "app");
    t.dataset.key = keyOf(entry);
    t.setAttribute("title", String(entry.name || ""));
    t.appendChild(picture(entry));
    t.appendChild(el("div", "name", entry.name === undefined ? "" : entry.name));
    t.appendChild(el("div", "tip none"));
    setTip(t, tipOf(entry));
    t.addEventListener("click", function () {
      var current = find(t.dataset.key);
      if (!current) return;
      raise("appClick", { appId: current.appId, corpId: current.corpId,
                          tip_count: tipOf(current) });
    });
    return t;
  }
  function find(key) {
    for (var i = 0; i < apps.length; ++i) if (keyOf(apps[i]) === key) return apps[i];
    return null;
  }
  function showEmpty() {
    document.getElementById("empty").className = apps.length ? "hidden" : "";
  }
  function remove(key) {
    apps = apps.filter(function (a) { return keyOf(a) !== key; });
    if (tiles[key]) { tiles[key].remove(); delete tiles[key]; }
  }
  function insert(entry) {
    var key = keyOf(entry);
    remove(key);
    var at = 0;
    while (at < apps.length && Number(apps[at].order) <= Number(entry.order)) ++at;
    apps.splice(at, 0, entry);
    var t = tile(entry);
    tiles[key] = t;
    var box = document.getElementById("apps");
    var next = at + 1 < apps.length ? tiles[keyOf(apps[at + 1])] : null;
    box.insertBefore(t, next || null);
  }

  window.getAppList = function (text) {
    var list = parse(text);
    if (!Array.isArray(list)) return 0;
    apps = list.filter(function (e) { return e && typeof e === "object"; });
    tiles = {};
    var box = document.getElementById("apps");
    var fragment = document.createDocumentFragment();
    apps.forEach(function (entry) {
      var t = tile(entry);
      tiles[keyOf(entry)] = t;
      fragment.appendChild(t);
    });
    box.replaceChildren(fragment);
    showEmpty();
    return apps.length;
  };

  window.appModify = function (text) {
    var change = parse(text);
    if (!change || typeof change !== "object") return 0;
    Object.keys(change).forEach(function (word) {
      var entries = Array.isArray(change[word]) ? change[word] : [];
      entries.forEach(function (entry) {
        if (!entry || typeof entry !== "object") return;
        var key = keyOf(entry);
        if (word === "delete") {
          remove(key);
        } else if (word === "add") {
          insert(entry);
        } else if (word === "modify") {
          var old = find(key);
          if (old && (entry.path === "" || entry.path === undefined)) entry.path = old.path;
          insert(entry);
        }
      });
    });
    showEmpty();
    return apps.length;
  };

  window.appTips = function (list) {
    list = parse(list);
    if (!Array.isArray(list)) return 0;
    list.forEach(function (tip) {
      if (!tip || typeof tip !== "object") return;
      var entry = find(keyOf(tip));
      if (!entry) return;
      entry.tip_count = tipOf(tip);
      setTip(tiles[keyOf(entry)], entry.tip_count);
    });
    return list.length;
  };

  document.addEventListener("DOMContentLoaded", function () {
    document.getElementById("title").textContent = T.title;
    document.getElementById("empty").textContent = T.empty;
    showEmpty();
    raise("getAppList", {});
  });
})();
