// The message history pages (the history window and the pane beside a chat). Every value from
// native code arrives as a JSON text argument and is shown as text; stored bodies come read into
// parts (texts, emoticon ids, picture names), and picture and emoticon names are checked here.
(function () {
  'use strict';

  var H = {
    chatType: 0, chatId: '0', keyword: '', config: null, uuid: 0,
    firstId: '0', lastId: '0', hasForward: false, hasBackward: false,
    searchDays: 0, searching: null, months: null
  };
  window.H = H;

  function raise(name, data, callback) {
    if (!window.KRHScript) return Promise.resolve(undefined);
    return window.KRHScript.ThrowEvent(name, data, callback);
  }
  H.raise = raise;
  function log(text) { raise('JsLog', String(text)); }
  function parse(text) {
    if (typeof text !== 'string') return null;
    try { return JSON.parse(text); } catch (e) { log('bad answer'); return null; }
  }
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }
  H.el = el;
  function $(id) { return document.getElementById(id); }
  function nextUuid() { H.uuid += 1; return 'q' + H.uuid; }
  function isMd5(t) { return typeof t === 'string' && /^[0-9A-Za-z]{1,64}$/.test(t); }
  function isFaceName(t) { return typeof t === 'string' && /^[0-9A-Za-z_.-]{1,80}$/.test(t) && t.indexOf('..') < 0; }

  // ---- Bodies

  // The elements of a stored body, from the parts native code read from it (texts only; picture
  // and emoticon names are checked here before they make a path). An item without parts shows
  // its body as text.
  function bodyNodes(item) {
    var out = document.createDocumentFragment();
    var parts = item ? item.parts : null;
    if (!Array.isArray(parts)) {
      out.appendChild(el('span', null, String(item && item.msgBody || '')));
      return out;
    }
    for (var i = 0; i < parts.length; i++) {
      var part = parts[i];
      if (!Array.isArray(part)) continue;
      var kind = part[0], a = part[1] === undefined ? '' : String(part[1]);
      if (kind === 'text') {
        out.appendChild(el('span', 'text', a));
      } else if (kind === 'face') {
        out.appendChild(faceNode(a, part[2] === undefined ? '' : String(part[2])));
      } else if (kind === 'img' || kind === 'cface') {
        if (isMd5(a)) {
          var pic = el('img', 'picture');
          pic.dataset.md5 = a;
          pic.dataset.type = kind;
          if (isStoredPicture(part[2])) pic.dataset.src = part[2];
          showPicture(pic);
          out.appendChild(pic);
        } else {
          out.appendChild(el('span', 'picture-missing', '[picture]'));
        }
      } else if (kind === 'file') {
        out.appendChild(el('span', 'file', '[' + (a || 'file') + ']'));
      } else if (kind === 'share') {
        out.appendChild(el('span', 'share', a || '[link]'));
      } else if (kind === 'sys') {
        out.appendChild(el('span', 'sys', a));
      } else if (kind === 'other' || kind === 'raw') {
        if (a) out.appendChild(el('span', null, a));
      }
    }
    return out;
  }
  H.bodyNodes = bodyNodes;

  // The folder of the built-in emoticon pictures, beside the page: a relative folder of plain
  // names only.
  function faceFolder() {
    var f = H.config && H.config.path ? H.config.path.face : null;
    return typeof f === 'string' && /^([0-9A-Za-z_-]+\/)+$/.test(f) ? f : null;
  }
  // An emoticon: its picture once the configuration names it, else its name as text (made a
  // picture when the configuration arrives).
  function faceNode(id, name) {
    var icon = H.config && H.config.face ? H.config.face[id] : null;
    var folder = faceFolder();
    if (icon && isFaceName(icon) && folder) {
      var img = el('img', 'face');
      img.src = folder + encodeURIComponent(icon);
      img.alt = name;
      return img;
    }
    var span = el('span', 'face', '[' + (name || id) + ']');
    span.dataset.id = id;
    span.dataset.name = name;
    return span;
  }
  // A picture address handed out by native code for a stored picture; nothing else is loaded.
  function isStoredPicture(t) {
    return typeof t === 'string' && /^quenda-picture:[0-9a-f]{32}\/[0-9]{1,19}$/.test(t);
  }
  // A picture shows from its stored address; without one native code is asked to fetch it,
  // and its answer names the address.
  function showPicture(pic) {
    if (pic.dataset.src) {
      if (pic.getAttribute('src') !== pic.dataset.src) pic.src = pic.dataset.src;
      return;
    }
    if (pic.dataset.asked) return;
    pic.dataset.asked = '1';
    raise('getImage', [{ type: pic.dataset.type, md5: pic.dataset.md5 }], 'onImage');
  }
  window.onImage = function (text) {
    var list = parse(text);
    if (!Array.isArray(list)) return;
    list.forEach(function (item) {
      if (!item || !isStoredPicture(item.src)) return;
      var pics = document.querySelectorAll('img.picture');
      for (var i = 0; i < pics.length; i++) {
        if (pics[i].dataset.md5 === item.md5 && pics[i].dataset.type === item.type) {
          pics[i].dataset.src = item.src;
          showPicture(pics[i]);
        }
      }
    });
  };

  // ---- Messages

  function timeOf(id) {
    try {
      var ms = Number(BigInt(id) >> 20n);
      var d = new Date(ms);
      function p(v) { return (v < 10 ? '0' : '') + v; }
      return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) + ' ' +
             p(d.getHours()) + ':' + p(d.getMinutes()) + ':' + p(d.getSeconds());
    } catch (e) { return ''; }
  }
  H.timeOf = timeOf;

  function messageRow(item, word) {
    var row = el('div', 'row');
    row.dataset.id = String(item.sBaseMsgId);
    var head = el('div', 'head');
    head.appendChild(el('span', 'name', item.displayName));
    head.appendChild(el('span', 'time', timeOf(item.sBaseMsgId)));
    var check = el('input', 'pick');
    check.type = 'checkbox';
    check.title = 'select';
    head.appendChild(check);
    row.appendChild(head);
    var body = el('div', 'body');
    body.appendChild(bodyNodes(item));
    if (word) mark(body, word);
    row.appendChild(body);
    return row;
  }
  H.messageRow = messageRow;

  // Marks the keyword in the texts of an element (text nodes only).
  function mark(root, word) {
    var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    var nodes = [];
    while (walker.nextNode()) nodes.push(walker.currentNode);
    nodes.forEach(function (node) {
      var at = node.data.indexOf(word);
      if (at < 0) return;
      var after = node.splitText(at);
      after.splitText(word.length);
      var m = el('mark', null, after.data);
      after.parentNode.replaceChild(m, after);
    });
  }

  function requestPage(action, direction, start, word) {
    if (!H.hasChat()) return;
    raise('getMsg', { startMsgID: String(start), direction: direction, action: action,
                      uuid: nextUuid(), word: word || '', chatType: H.chatType,
                      chatId: H.chatId }, 'onGetMsg');
  }
  H.requestPage = requestPage;
  H.hasChat = function () { return H.chatId !== '0' && H.chatId !== '' && H.chatId !== 0; };

  H.firstPage = function () { requestPage('firstPage', 'backward', '0'); };
  H.lastPage = function () { requestPage('lastPage', 'forward', '9223372036854775807'); };
  H.prePage = function () { if (H.hasForward) requestPage('prePage', 'forward', H.firstId); };
  H.nextPage = function () { if (H.hasBackward) requestPage('nextPage', 'backward', H.lastId); };
  H.locate = function (id, word) { requestPage('locateMsg', 'bothSides', id, word); };

  window.onGetMsg = function (text) {
    var a = parse(text);
    if (!a || String(a.chatId) !== String(H.chatId)) return;
    var list = $('messages');
    list.textContent = '';
    var items = Array.isArray(a.msgArray) ? a.msgArray : [];
    items.forEach(function (item) { list.appendChild(messageRow(item, a.word)); });
    if (!items.length) list.appendChild(el('div', 'empty', H.text('empty')));
    H.hasForward = !!a.hasForwardMsg;
    H.hasBackward = !!a.hasBackwardMsg;
    H.firstId = items.length ? String(items[0].sBaseMsgId) : '0';
    H.lastId = items.length ? String(items[items.length - 1].sBaseMsgId) : '0';
    $('prev').disabled = !H.hasForward;
    $('next').disabled = !H.hasBackward;
    if (a.action === 'locateMsg') {
      var target = list.querySelector('[data-id="' + CSS.escape(String(a.startMsgID)) + '"]');
      if (target) { target.classList.add('located'); target.scrollIntoView(); }
    } else if (a.action === 'lastPage' || a.action === 'prePage') {
      list.scrollTop = list.scrollHeight;
    } else {
      list.scrollTop = 0;
    }
    if (H.onPage) H.onPage(a);
  };

  H.deleteSelected = function () {
    var ids = [];
    document.querySelectorAll('.row .pick:checked').forEach(function (c) {
      ids.push(c.closest('.row').dataset.id);
    });
    if (!ids.length) return;
    if (!window.confirm(H.text('confirmDelete'))) return;
    raise('delMsg', { action: 'delete', msgId: ids, chatType: H.chatType, chatId: H.chatId }, 'onDelMsg');
  };
  window.onDelMsg = function (text) {
    var a = parse(text);
    if (!a || a.code !== 'ok' || !Array.isArray(a.delMsgId)) return;
    a.delMsgId.forEach(function (id) {
      var row = document.querySelector('.row[data-id="' + CSS.escape(String(id)) + '"]');
      if (row) row.remove();
    });
  };
  H.clearAll = function () {
    if (!H.hasChat()) return;
    if (!window.confirm(H.text('confirmClear'))) return;
    raise('clearMsg', { chatType: H.chatType, chatId: H.chatId }, 'onClearMsg');
  };
  window.onClearMsg = function (text) {
    var a = parse(text);
    if (a && a.code === 'ok') { $('messages').textContent = ''; H.hasForward = H.hasBackward = false; }
  };

  // ---- Calendar

  H.openCalendar = function (when) {
    if (!H.hasChat()) return;
    var d = when || new Date();
    H.months = new Date(d.getFullYear(), d.getMonth(), 1);
    raise('calendarData', { months: [H.months.getTime()], chatType: H.chatType, chatId: H.chatId },
          'onCalendar');
  };
  window.onCalendar = function (text) {
    var a = parse(text);
    if (!a || !Array.isArray(a.calendar) || !a.calendar.length) return;
    var month = new Date(Number(a.calendar[0].month));
    var days = Array.isArray(a.calendar[0].date) ? a.calendar[0].date : [];
    var box = $('calendar');
    box.textContent = '';
    var head = el('div', 'cal-head');
    var back = el('button', null, '<');
    back.onclick = function () { H.openCalendar(new Date(month.getFullYear(), month.getMonth() - 1, 1)); };
    var fore = el('button', null, '>');
    fore.onclick = function () { H.openCalendar(new Date(month.getFullYear(), month.getMonth() + 1, 1)); };
    head.appendChild(back);
    head.appendChild(el('span', null, month.getFullYear() + '-' + (month.getMonth() + 1)));
    head.appendChild(fore);
    box.appendChild(head);
    var grid = el('div', 'cal-grid');
    var count = new Date(month.getFullYear(), month.getMonth() + 1, 0).getDate();
    for (var i = 1; i <= count; i++) {
      var cell = el('button', days.indexOf(i) >= 0 ? 'day has' : 'day', i);
      if (days.indexOf(i) >= 0) {
        (function (day) {
          cell.onclick = function () {
            var ms = new Date(month.getFullYear(), month.getMonth(), day).getTime();
            box.classList.remove('open');
            requestPage('clickCalendar', 'backward', String(BigInt(ms) << 20n));
          };
        })(i);
      } else {
        cell.disabled = true;
      }
      grid.appendChild(cell);
    }
    box.appendChild(grid);
    box.classList.add('open');
  };

  // ---- Configuration and texts

  window.onConfig = function (text) {
    var a = parse(text);
    if (a && typeof a === 'object') H.config = a;
    document.querySelectorAll('span.face').forEach(function (span) {
      if (span.dataset.id === undefined) return;
      var node = faceNode(span.dataset.id, span.dataset.name || '');
      if (node.tagName === 'IMG') span.parentNode.replaceChild(node, span);
    });
  };
  var texts = {
    en: { empty: 'No messages', confirmDelete: 'Delete the selected messages?',
          confirmClear: 'Clear the whole history of this chat?', searching: 'Searching…',
          noResult: 'Nothing found', searchFailed: 'The search failed. Please try again later.',
          first: 'First', prev: 'Earlier', next: 'Later',
          last: 'Latest', calendar: 'Calendar', del: 'Delete', clear: 'Clear',
          search: 'Search', contacts: 'Contacts', groups: 'Groups', topics: 'Discussions',
          local: 'on this computer', cloud: 'in the cloud', pick: 'Choose a chat on the left',
          more: 'More', matches: ' matches' },
    zh: { empty: '没有消息', confirmDelete: '删除选中的消息？', confirmClear: '清空这个会话的全部消息？',
          searching: '正在搜索…', noResult: '没有找到', searchFailed: '搜索失败，请稍后再试。',
          first: '最早', prev: '更早', next: '更新',
          last: '最新', calendar: '日历', del: '删除', clear: '清空', search: '搜索',
          contacts: '联系人', groups: '群组', topics: '讨论组', local: '本机', cloud: '云端',
          pick: '请在左侧选择会话', more: '更多', matches: '条相关记录' }
  };
  H.lang = (navigator.language || 'en').toLowerCase().indexOf('zh') === 0 ? 'zh' : 'en';
  H.text = function (key) { return (texts[H.lang] || texts.en)[key] || key; };
  // The line of a search answer without items: a failure (signed out, the search service
  // unreachable or refusing: a code other than 0 and 200) says so; else "Nothing found".
  H.noItemsLine = function (a) {
    if (a.code !== undefined && a.code !== 0 && a.code !== 200) return el('div', 'empty failed', H.text('searchFailed'));
    return el('div', 'empty', H.text('noResult'));
  };
  H.applyTexts = function () {
    document.querySelectorAll('[data-text]').forEach(function (e) { e.textContent = H.text(e.dataset.text); });
    document.querySelectorAll('[data-placeholder]').forEach(function (e) { e.placeholder = H.text(e.dataset.placeholder); });
  };

  // ---- Search inside one chat

  window.getSearchDays = function (text) {
    var a = parse(text);
    if (a && typeof a.days === 'number') H.searchDays = a.days;
  };
  H.searchInChat = function (word, page) {
    if (!word) return;
    H.searching = { word: word, uuid: nextUuid(), page: page || 1 };
    raise('startSearchDetail', { word: word, page: H.searching.page, pagesize: 20,
                                 days: Math.max(H.searchDays, 30), uuid: H.searching.uuid,
                                 chatType: H.chatType, chatId: H.chatId }, 'onSearchDetail');
  };
  window.onSearchDetail = function (text) {
    var a = parse(text);
    if (!a || !H.searching || a.uuid !== H.searching.uuid) return;
    var list = $('messages');
    list.textContent = '';
    var items = [];
    if (Array.isArray(a.msgArray)) items = items.concat(a.msgArray);
    if (Array.isArray(a.localMsgArray)) items = items.concat(a.localMsgArray);
    items.forEach(function (item) {
      var row = messageRow(item, H.searching.word);
      row.classList.add('hit');
      // Where the hit was found, in its head line: the text below keeps the whole width.
      var head = row.querySelector('.head');
      head.insertBefore(el('span', 'source', H.text(item.source === 'local' ? 'local' : 'cloud')),
                        head.querySelector('.pick'));
      row.onclick = function () { H.locate(item.sBaseMsgId, H.searching.word); };
      list.appendChild(row);
    });
    if (!items.length) list.appendChild(H.noItemsLine(a));
  };

  H.start = function () {
    H.applyTexts();
    raise('getConfig', null, 'onConfig');
    raise('getSearchDays', null, 'getSearchDays');
  };
})();
