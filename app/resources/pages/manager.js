// The history window: the chats on the left (contacts by team, groups, discussions), the
// history of the chosen chat on the right, and the search over all chats.
(function () {
  'use strict';
  var $ = function (id) { return document.getElementById(id); };
  var el = H.el;
  var contacts = null;
  var global = null;

  function parse(text) { try { return JSON.parse(text); } catch (e) { return null; } }
  function portrait(entry) {
    var img = el('img');
    var p = typeof entry.portrait === 'string' ? entry.portrait : '';
    // Our own portraits for names without a folder (the engine draws no TIFF).
    if (/^TopicDefaultPortrait_[0-9]\.tiff$/.test(p) || p === '' || p === 'default_user_avatar.png') {
      img.src = 'default_user_avatar.png';
    } else if (p.charAt(0) === '/') {
      img.src = 'file://' + p.split('/').map(encodeURIComponent).join('/');
      img.onerror = function () { img.onerror = null; img.src = 'default_user_avatar.png'; };
    } else {
      img.src = 'default_user_avatar.png';
    }
    return img;
  }
  function chatRow(entry, extra) {
    var row = el('div', 'chat');
    row.dataset.key = entry.chatType + '|' + entry.chatId;
    row.appendChild(portrait(entry));
    row.appendChild(el('span', 'label', entry.displayName));
    if (extra) row.appendChild(el('span', 'count', extra));
    return row;
  }
  function select(entry, word) {
    H.chatType = Number(entry.chatType) || 0;
    H.chatId = String(entry.chatId);
    $('title').textContent = entry.displayName || '';
    document.querySelectorAll('.chat.selected').forEach(function (r) { r.classList.remove('selected'); });
    var row = document.querySelector('.chat[data-key="' + CSS.escape(H.chatType + '|' + H.chatId) + '"]');
    if (row) row.classList.add('selected');
    if (word) { $('word').value = word; H.searchInChat(word); } else { H.lastPage(); }
  }
  function findEntry(chatType, chatId) {
    if (!contacts) return null;
    var all = [];
    (contacts.contact || []).forEach(function (t) { all = all.concat(t.members || []); });
    all = all.concat(contacts.group || [], contacts.topic || []);
    for (var i = 0; i < all.length; i++)
      if (Number(all[i].chatType) === Number(chatType) && String(all[i].chatId) === String(chatId)) return all[i];
    return null;
  }
  function showContacts() {
    var box = $('chats');
    box.textContent = '';
    if (!contacts) return;
    (contacts.contact || []).forEach(function (team) {
      box.appendChild(el('div', 'section', team.teamName));
      (team.members || []).forEach(function (m) {
        var row = chatRow(m);
        row.onclick = function () { select(m); };
        box.appendChild(row);
      });
    });
    [['group', 'groups'], ['topic', 'topics']].forEach(function (kind) {
      var list = contacts[kind[0]] || [];
      if (!list.length) return;
      box.appendChild(el('div', 'section', H.text(kind[1])));
      list.forEach(function (g) {
        var row = chatRow(g);
        row.onclick = function () { select(g); };
        box.appendChild(row);
      });
    });
  }
  window.getContactList = function (text) {
    var a = parse(text);
    if (!a || typeof a !== 'object') return;
    contacts = a;
    if (!global) showContacts();
    if (H.pending) {
      var e = findEntry(H.pending.chatType, H.pending.chatId);
      if (e) { var p = H.pending; H.pending = null; select(e, p.keyword); }
    }
  };
  window.setInitContext = function (text) {
    var a = parse(text);
    if (!a) return;
    H.pending = { keyword: a.keyword || '', chatId: String(a.chatId || 0), chatType: Number(a.chatType) || 0 };
    if (H.pending.chatId !== '0') {
      // A chat named from outside: the chat list comes back in place of search results.
      global = null;
      $('globalWord').value = '';
      $('progress').style.width = '0';
    } else {
      var k = H.pending.keyword; H.pending = null;
      if (k) { $('globalWord').value = k; startGlobal(k); }
    }
  };

  // ---- Search over all chats
  function startGlobal(word) {
    global = { word: word, uuid: 'g' + Date.now() };
    $('progress').style.width = '0';
    $('chats').textContent = '';
    $('chats').appendChild(el('div', 'empty', H.text('searching')));
    H.raise('searchGlobal', { word: word, page: 1, pagesize: 50, days: Math.max(H.searchDays, 30),
                              uuid: global.uuid }, 'onSearchGlobal');
  }
  window.searchGlobalProgress = function (text) {
    var a = parse(text);
    if (!a || !global || a.uuid !== global.uuid) return;
    $('progress').style.width = Math.max(0, Math.min(100, Number(a.progress) || 0)) + '%';
  };
  window.onSearchGlobal = function (text) {
    var a = parse(text);
    if (!a || !global || a.uuid !== global.uuid) return;
    var box = $('chats');
    box.textContent = '';
    var seen = {};
    var items = [];
    (Array.isArray(a.msgArray) ? a.msgArray : []).forEach(function (i) { items.push(i); });
    (Array.isArray(a.localMsgArray) ? a.localMsgArray : []).forEach(function (i) { items.push(i); });
    items.forEach(function (item) {
      var key = item.chatType + '|' + item.chatId;
      if (seen[key]) return;
      seen[key] = true;
      var row = chatRow(item, (item.count || 0) + H.text('matches'));
      row.onclick = function () { select(item, global.word); };
      box.appendChild(row);
    });
    if (!items.length) box.appendChild(H.noItemsLine(a));
  };

  $('globalWord').addEventListener('keydown', function (e) {
    if (e.key !== 'Enter') return;
    var w = $('globalWord').value.trim();
    if (w) startGlobal(w); else { global = null; showContacts(); }
  });
  $('word').addEventListener('keydown', function (e) {
    if (e.key !== 'Enter') return;
    var w = $('word').value.trim();
    if (w) H.searchInChat(w); else H.lastPage();
  });
  $('first').onclick = H.firstPage;
  $('prev').onclick = H.prePage;
  $('next').onclick = H.nextPage;
  $('last').onclick = H.lastPage;
  $('cal').onclick = function () { H.openCalendar(); };
  $('del').onclick = H.deleteSelected;
  $('clear').onclick = H.clearAll;

  // The first chat and keyword come in the page's query.
  var q = new URLSearchParams(location.search);
  H.pending = { keyword: q.get('keyword') || '', chatId: q.get('chatId') || '0',
                chatType: Number(q.get('chatType')) || 0 };
  H.start();
  H.raise('getContactList', null, 'getContactList');
  if (H.pending.chatId === '0') {
    var k = H.pending.keyword; H.pending = null;
    if (k) { $('globalWord').value = k; startGlobal(k); }
  }
})();
