// The app centre. The application pushes the apps as JSON text to getAppList(), one change as
// JSON text {word: [entry]} to appModify() and tip counts as an array to appTips(); names and
// icons are shown as text and attributes only. A click raises "appClick".
"use strict";
(function () {
  var zh = /^zh/i.test(navigator.language || "");
  var T = zh ? { title: "应用中心", empty: "暂无应用" } : { title: "App centre", empty: "No apps yet" };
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
  // Without a picture the tile shows the name's first letter on a colour of the name.
  function showLetter(tile, entry) {
    var name = String(entry.name || "");
    var sum = 0;
    for (var i = 0; i < name.length; ++i) sum += name.charCodeAt(i);
    var first = name.codePointAt(0);
    tile.setAttribute("data-letter", first === undefined ? "?" : String.fromCodePoint(first));
    tile.className = "app noicon c" + (sum % 6);
  }
  function picture(tile, entry) {
    var url = iconUrl(entry.path);
    if (!url) {
      showLetter(tile, entry);
      return;
    }
    var img = el("img", "icon");
    img.setAttribute("alt", "");
    img.addEventListener("error", function () {
      img.remove();
      showLetter(tile, entry);
    });
    img.setAttribute("src", url);
    tile.insertBefore(img, tile.firstChild);
  }
  function setTip(tile, count) {
    var tip = tile.lastChild;
    tip.textContent = count > 0 ? (count > 99 ? "99+" : String(count)) : "";
    tip.className = count > 0 ? "tip" : "tip none";
  }
  // One tile made from a template: the picture, the name and the tip mark.
  var template = null;
  function tile(entry) {
    if (!template) {
      template = el("div", "app");
      template.appendChild(el("div", "name"));
      template.appendChild(el("div", "tip none"));
    }
    var t = template.cloneNode(true);
    t.setAttribute("data-key", keyOf(entry));
    var name = entry.name === undefined ? "" : String(entry.name);
    t.setAttribute("title", name);
    t.firstChild.textContent = name;
    picture(t, entry);
    setTip(t, tipOf(entry));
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
    // One listener for every tile: a click names the app of the tile under it.
    document.getElementById("apps").addEventListener("click", function (event) {
      var t = event.target.closest ? event.target.closest(".app") : null;
      var current = t ? find(t.getAttribute("data-key")) : null;
      if (!current) return;
      raise("appClick", { appId: current.appId, corpId: current.corpId,
                          tip_count: tipOf(current) });
    });
    document.getElementById("title").textContent = T.title;
    document.getElementById("empty").textContent = T.empty;
    showEmpty();
    raise("getAppList", {});
  });
})();
