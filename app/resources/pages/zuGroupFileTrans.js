// The transfer list of a chat. The application pushes the list as JSON text to updateTask();
// every name is shown as text. Buttons raise the page events through KRHScript.ThrowEvent.
"use strict";
(function () {
  var zh = /^zh/i.test(navigator.language || "");
  var T = zh ? {
    title: "传输列表", clean: "清除已完成", empty: "没有传输任务",
    states: {0: "未知", 1: "等待中", 2: "传输中", 3: "已取消", 5: "已完成", 6: "失败"},
    kinds: ["文件", "文档", "图片", "音频", "视频", "压缩"],
    cancel: "取消", retry: "重试", open: "打开", folder: "打开文件夹", up: "上传", down: "下载"
  } : {
    title: "Transfers", clean: "Clear finished", empty: "No transfers",
    states: {0: "Unknown", 1: "Waiting", 2: "Transferring", 3: "Cancelled", 5: "Done", 6: "Failed"},
    kinds: ["File", "Doc", "Pic", "Audio", "Video", "Zip"],
    cancel: "Cancel", retry: "Retry", open: "Open", folder: "Show in folder", up: "Upload", down: "Download"
  };

  function raise(name, param) {
    if (window.KRHScript) window.KRHScript.ThrowEvent(name, param, "");
  }
  function size(n) {
    n = Number(n) || 0;
    if (n < 1024) return n + " B";
    if (n < 1048576) return (n / 1024).toFixed(1) + " KB";
    if (n < 1073741824) return (n / 1048576).toFixed(1) + " MB";
    return (n / 1073741824).toFixed(2) + " GB";
  }
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = String(text);
    return e;
  }
  function button(label, event, task) {
    var b = el("button", event, label);
    b.addEventListener("click", function () {
      raise(event, {file: [{fileGuid: task.fileGuid, fileName: task.fileName}]});
    });
    return b;
  }
  function row(task) {
    var r = el("div", "task");
    r.dataset.status = String(task.status);
    var kind = Number(task.fileType) || 0;
    r.appendChild(el("div", "kind k" + kind, T.kinds[kind] || T.kinds[0]));
    var info = el("div", "info");
    info.appendChild(el("div", "name", task.fileName === undefined ? "" : task.fileName));
    var status = Number(task.status);
    var text = (task.transType === "down" ? T.down : T.up) + " · " +
               (status === 5 ? size(task.fileSize)
                             : size(Math.round(Number(task.progress) || 0)) + " / " + size(task.fileSize));
    if (status === 2) text += " · " + size(task.speed) + "/s";
    var line = el("div", "line");
    line.appendChild(document.createTextNode(text + " · "));
    line.appendChild(el("span", "state" + (status === 6 ? " failed" : ""),
                        status === 6 ? task.error : (T.states[status] || T.states[0])));
    info.appendChild(line);
    if (status === 1 || status === 2) {
      var bar = el("div", "bar"), fill = el("div");
      var done = Number(task.fileSize) > 0 ? Number(task.progress) / Number(task.fileSize) : 0;
      fill.style.width = Math.max(0, Math.min(100, done * 100)).toFixed(1) + "%";
      bar.appendChild(fill);
      info.appendChild(bar);
    }
    r.appendChild(info);
    var actions = el("div", "actions");
    if (status === 1 || status === 2) actions.appendChild(button(T.cancel, "cancelTask", task));
    if (status === 3 || status === 6) actions.appendChild(button(T.retry, "retryTask", task));
    if (status === 5 && task.transType === "down") {
      actions.appendChild(button(T.open, "openFile", task));
      actions.appendChild(button(T.folder, "openFolder", task));
    }
    r.appendChild(actions);
    return r;
  }

  // The list, newest first: {"data": [...]}.
  window.updateTask = function (text) {
    var tasks = [];
    try { tasks = (JSON.parse(text) || {}).data || []; } catch (e) { tasks = []; }
    var list = document.getElementById("list");
    list.textContent = "";
    tasks.forEach(function (t) { list.appendChild(row(t)); });
    document.getElementById("empty").style.display = tasks.length ? "none" : "block";
  };

  // Rows changed in place: {"count": n, "rows": [[index, task], ...]}. A list that does not
  // hold the n rows the application counts on asks for the whole list again.
  window.patchTask = function (text) {
    var patch = {};
    try { patch = JSON.parse(text) || {}; } catch (e) { patch = {}; }
    var list = document.getElementById("list");
    var rows = patch.rows || [];
    if (list.children.length !== patch.count) { raise("updateTask", {}); return; }
    rows.forEach(function (r) {
      var old = list.children[r[0]];
      if (old) list.replaceChild(row(r[1]), old);
    });
  };

  document.addEventListener("DOMContentLoaded", function () {
    document.getElementById("title").textContent = T.title;
    document.getElementById("empty").textContent = T.empty;
    var clean = document.getElementById("clean");
    clean.textContent = T.clean;
    clean.addEventListener("click", function () { raise("cleanTask", {}); });
    // Nothing is pushed at load: the page asks once it is ready.
    raise("updateTask", {});
  });
})();
