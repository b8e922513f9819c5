// The chat page. Native code builds the page's elements through the keyed change lists of
// `quendaPage` (DOM calls only, never markup from text) and calls the page functions below; the
// page calls native code through the functions the bridge defines (log, onWebUIObjectEvent,
// executeNative, ...). Values from outside arrive as JSON values and become text nodes or
// attribute values, nothing else.
'use strict';

(function () {
  var nodes = new Map();
  var TAGS = { div: 1, span: 1, img: 1, a: 1, br: 1, p: 1, b: 1, i: 1, u: 1, canvas: 1 };
  // Attributes that would load or run something from a value: never set.
  var REFUSED = { href: 1, srcdoc: 1, action: 1, formaction: 1, xmlns: 1, srcset: 1 };
  var ATTRIBUTE_NAME = /^[a-z][a-z0-9-]*$/;
  var CLASS_NAME = /^\S+$/;

  // The elements native code built, by key. An insert's root is kept at once; the other
  // elements of an insert are kept (with their keys) the first time one of its keys is asked
  // for: until then the insert is a record, and nothing but native changes, which ask for a key
  // first, changes its structure. Records are in key order: keys only grow.
  var records = [];
  function recordOf(key) {
    var low = 0;
    var high = records.length - 1;
    while (low <= high) {
      var middle = (low + high) >> 1;
      var record = records[middle];
      if (key < record.first) high = middle - 1;
      else if (key >= record.first + record.kind.keys) low = middle + 1;
      else return record;
    }
    return null;
  }
  function dropRecord(record) {
    var at = records.indexOf(record);
    if (at >= 0) records.splice(at, 1);
    record.root.__qrecord = undefined;
  }

  function forget(node) {
    if (node.__qkey !== undefined) nodes.delete(node.__qkey);
    if (node.__qrecord) {
      // Its elements were never kept, nor was anything put inside them.
      dropRecord(node.__qrecord);
      return;
    }
    for (var child = node.firstChild; child; child = child.nextSibling) forget(child);
  }

  function checkAttribute(name) {
    if (typeof name !== 'string' || !ATTRIBUTE_NAME.test(name) || REFUSED[name] || name === 'id' ||
        name === 'class') {
      throw new Error('attribute not allowed: ' + name);
    }
  }

  function setAttribute(node, name, value) {
    checkAttribute(name);
    node.setAttribute(name, String(value));
  }

  function setOwnText(node, text) {
    if (node.nodeType === Node.TEXT_NODE) {
      node.data = text;
      return;
    }
    if (node.__ownText) {
      if (text) {
        node.__ownText.data = text;
      } else {
        node.__ownText.remove();
        node.__ownText = null;
      }
    } else if (text) {
      node.__ownText = document.createTextNode(text);
      node.insertBefore(node.__ownText, node.firstChild);
    }
  }

  // An inserted subtree comes as a shape and values (see PageDocument::describe). The shapes of
  // a list are checked once, in order, each after those of its children: a small one (a line)
  // is made whole, with its plan, the steps of its elements and text nodes in document order; a
  // large one (a set of lines) is its own element, its children made one by one. A clone takes its values in document order; its keys follow the
  // first one in the same order.
  var WHOLE = 256;
  function makeShapes(shapes) {
    var made = [];
    for (var i = 0; i < shapes.length; i++) {
      var part = shapes[i];
      if (!Array.isArray(part) || typeof part[0] !== 'string') throw new Error('bad shape');
      if (part[0] === '#text') {
        var textStep = { text: true, below: part[1] >>> 0 };
        made.push({ tag: null, prototype: null, uses: 0, plan: [textStep], step: textStep,
                    size: 1, keys: 1 + textStep.below, children: null });
        continue;
      }
      if (!TAGS.hasOwnProperty(part[0])) throw new Error('tag not allowed: ' + part[0]);
      var classes = part[1];
      for (var c = 0; c < classes.length; c++) {
        if (!CLASS_NAME.test(classes[c])) throw new Error('class not allowed: ' + classes[c]);
      }
      var names = part[2];
      for (var a = 0; a < names.length; a++) checkAttribute(names[a]);
      var step = { text: false, id: (part[3] & 1) !== 0, attributes: names,
                   ownText: (part[3] & 2) !== 0, children: part.length - 4 };
      var children = [];
      var size = 1;
      var keys = 1;
      for (var k = 4; k < part.length; k++) {
        var child = made[part[k]];
        if (!(part[k] < i) || !child) throw new Error('bad shape');
        children.push(child);
        size += child.size;
        keys += child.keys;
      }
      var kind = { tag: part[0], className: classes.join(' '), prototype: null, uses: 0,
                   plan: null, step: step, size: size, keys: keys, children: children };
      if (size <= WHOLE) {
        kind.plan = [step];
        children.forEach(function (c) { Array.prototype.push.apply(kind.plan, c.plan); });
      }
      made.push(kind);
    }
    return made;
  }

  // The values of the insert being built, where they stand, and the list's values so far by
  // number (see PageDocument::appendValue): a value is a text, the number of an earlier one, or
  // an earlier one with its middle replaced, [number, kept head, middle, kept tail].
  var fillValues, fillValue, listValues;
  function value() {
    if (fillValue >= fillValues.length) throw new Error('values missing');
    var written = fillValues[fillValue++];
    if (typeof written === 'string') {
      listValues.push(written);
      return written;
    }
    if (typeof written === 'number') {
      if (!(written < listValues.length)) throw new Error('no such value');
      return listValues[written];
    }
    if (!Array.isArray(written) || !(written[0] < listValues.length) || typeof written[2] !== 'string') {
      throw new Error('bad value');
    }
    var earlier = listValues[written[0]];
    var head = written[1] >>> 0;
    var tail = written[3] >>> 0;
    if (head + tail > earlier.length) throw new Error('bad value');
    var text = earlier.slice(0, head) + written[2] + earlier.slice(earlier.length - tail);
    listValues.push(text);
    return text;
  }
  // Gives the node its own values; answers its first child after its own text.
  function fillOwn(node, step) {
    if (step.text) {
      node.data = value();
      return null;
    }
    if (step.id) node.id = value();
    var names = step.attributes;
    for (var a = 0; a < names.length; a++) node.setAttribute(names[a], value());
    var child = node.firstChild;
    if (step.ownText) {
      child.data = value();
      child = child.nextSibling;
    }
    return child;
  }
  // Walks a node made whole by its kind's plan in document order, handing each node and its
  // step to `own`, which answers the node's first child after its own text.
  var walkPlan, walkStep;
  function walkPlanned(plan, node, own) {
      walkPlan = plan;
      walkStep = 0;
      walkPlannedNode(node, own);
  }
  function walkPlannedNode(node, own) {
      var step = walkPlan[walkStep++];
      var child = own(node, step);
      for (var c = 0; c < step.children; c++) {
          var next = child.nextSibling;
          walkPlannedNode(child, own);
          child = next;
      }
  }
  // A new node of the kind, empty: with its children when it is made whole.
  function fresh(kind) {
    if (!kind.tag) return document.createTextNode('');
    var element = document.createElement(kind.tag);
    if (kind.className) element.className = kind.className;
    if (kind.step.ownText) element.appendChild(document.createTextNode(''));
    if (kind.plan) {
      for (var c = 0; c < kind.children.length; c++) element.appendChild(fresh(kind.children[c]));
    }
    return element;
  }
  // The first line of a kind is made afresh, the later ones cloned from its prototype (a live
  // line makes no prototype).
  function create(kind) {
    var node;
    if (kind.plan && kind.uses++ > 0) {
      if (!kind.prototype) kind.prototype = fresh(kind);
      node = kind.prototype.cloneNode(true);
    } else {
      node = fresh(kind);
    }
    if (kind.plan) {
        walkPlanned(kind.plan, node, fillOwn);
        return node;
    }
    fillOwn(node, kind.step);
    for (var c = 0; c < kind.children.length; c++) node.appendChild(create(kind.children[c]));
    return node;
  }
  function build(kind, change) {
    fillValues = change;
    fillValue = 5;
    var root = create(kind);
    if (fillValue !== change.length) throw new Error('values left over');
    var record = { root: root, first: change[3], kind: kind };
    if (records.length && records[records.length - 1].first >= record.first) {
      throw new Error('keys out of order');
    }
    records.push(record);
    root.__qrecord = record;
    root.__qkey = record.first;
    nodes.set(record.first, root);
    return root;
  }

  // Keeps every element of a record by its key, as the shape gave them.
  var walkKey;
  function keepOwn(node, step) {
    var key = walkKey++;
    node.__qkey = key;
    nodes.set(key, node);
    if (step.text) {
      walkKey += step.below;
      return null;
    }
    var child = node.firstChild;
    if (step.ownText) {
      node.__ownText = child;
      child = child.nextSibling;
    }
    return child;
  }
  function keep(node, kind) {
    if (kind.plan) {
        walkPlanned(kind.plan, node, keepOwn);
        return;
    }
    var child = keepOwn(node, kind.step);
    for (var c = 0; c < kind.children.length; c++) {
      var next = child.nextSibling;
      keep(child, kind.children[c]);
      child = next;
    }
  }

  function node(key) {
    var found = nodes.get(key);
    if (found) return found;
    var record = recordOf(key);
    if (record) {
      dropRecord(record);
      walkKey = record.first;
      keep(record.root, record.kind);
      found = nodes.get(key);
      if (found) return found;
    }
    throw new Error('no element ' + key);
  }

  var operations = {
    remove: function (key) {
      var gone = node(key);
      forget(gone);
      gone.remove();
    },
    setId: function (key, id) { node(key).id = id; },
    addClass: function (key, name) { node(key).classList.add(name); },
    removeClass: function (key, name) { node(key).classList.remove(name); },
    setAttribute: function (key, name, value) { setAttribute(node(key), name, value); },
    removeAttribute: function (key, name) { node(key).removeAttribute(name); },
    setText: function (key, text) { setOwnText(node(key), text); }
  };

  window.quendaPage = Object.freeze({
    // A list of [function, key, arguments...] changes, in order, with the shapes its inserts
    // name: ["insert", parent key, key before (0: none), first key, shape, values...].
    apply: function (shapes, changes) {
      var made = makeShapes(shapes);
      listValues = [];
      for (var i = 0; i < changes.length; i++) {
        var change = changes[i];
        if (change[0] === 'insert') {
          var parent = node(change[1]);
          var before = change[2] ? node(change[2]) : null;
          var kind = made[change[4]];
          if (!kind) throw new Error('no shape ' + change[4]);
          parent.insertBefore(build(kind, change), before);
          continue;
        }
        var operation = operations[change[0]];
        if (!operation) throw new Error('no page operation ' + change[0]);
        operation.apply(null, change.slice(1));
      }
    }
  });

  function start() {
    // The body holds only what native code builds (the parser may leave white space in it).
    Array.prototype.slice.call(document.body.childNodes).forEach(function (child) { child.remove(); });
    nodes.set(1, document.body);
    document.body.__qkey = 1;
  }
  if (document.body) start(); else document.addEventListener('DOMContentLoaded', start);

  // --- scrolling --------------------------------------------------------------------------
  // Lines out of sight are neither laid out nor painted (content-visibility in chat.css): they
  // hold a stand-in height until they come near the view, and then take their own. So the page
  // keeps its place itself: while it is meant to show its newest line ("pinned") each change of
  // its height takes it to the bottom again, and otherwise the line at the top of the view
  // ("held") stays where it is on screen whatever grows above it. A scroll of the user's
  // decides which of the two holds.
  var recorded = null;
  var pinned = true;
  var held = null;
  var smoothUntil = 0;
  var setTop = -1;
  function scroller() { return document.scrollingElement || document.documentElement; }
  function distanceToBottom() {
    var s = scroller();
    return s.scrollHeight - s.scrollTop - s.clientHeight;
  }
  function scrollTo(top) {
    var s = scroller();
    s.scrollTop = top;
    setTop = s.scrollTop;
  }
  // The line at the top of the view and where it stands.
  function lineAtTop() {
    var width = document.documentElement.clientWidth;
    for (var y = 2; y < 200; y += 12) {
      var hit = document.elementFromPoint(width / 2, y);
      var line = hit && hit.closest ? hit.closest('.message') : null;
      if (line) return { line: line, top: line.getBoundingClientRect().top };
    }
    return null;
  }
  function keepHeld() {
    if (!held || !held.line.isConnected) { held = null; return; }
    var shift = held.line.getBoundingClientRect().top - held.top;
    if (Math.abs(shift) >= 0.5) scrollTo(scroller().scrollTop + shift);
  }
  function scrollState() {
    var s = scroller();
    return { height: s.scrollHeight, top: s.scrollTop, atBottom: pinned || distanceToBottom() < 40,
             line: lineAtTop() };
  }
  function toBottom() {
    bottomSoon = false;
    pinned = true;
    held = null;
    smoothUntil = 0;
    scrollTo(scroller().scrollHeight);
  }
  function followSizes() {
    var s = scroller();
    if (pinned) {
      if (performance.now() < smoothUntil && s.scrollTo) s.scrollTo({ top: s.scrollHeight, behavior: 'smooth' });
      else scrollTo(s.scrollHeight);
    } else {
      keepHeld();
    }
  }
  // Scroll events come at the start of a frame, after the last frame's sizes were followed; the
  // page's own scrolls are told apart by the offset they set.
  window.addEventListener('scroll', function () {
    var s = scroller();
    if (performance.now() < smoothUntil || Math.abs(s.scrollTop - setTop) < 1) return;
    setTop = -1;
    pinned = distanceToBottom() < 40;
    held = pinned ? null : lineAtTop();
    if (s.scrollTop < 40) askForOlder();
  }, { passive: true });
  // The user scrolled to the top: the next older page goes on top (one request at a time; its
  // answer ends in postPrependMessages).
  var olderAsked = false;
  function askForOlder() {
    if (olderAsked || !window.native || !window.native.loadChatList) return;
    olderAsked = true;
    window.native.loadChatList(0);
  }
  if (window.ResizeObserver) {
    var sizes = new ResizeObserver(followSizes);
    var watchBody = function () { sizes.observe(document.body); };
    if (document.body) watchBody(); else document.addEventListener('DOMContentLoaded', watchBody);
  }
  // A live line scrolls the page in the frame that shows it: reading the page's height right
  // after the line went in would lay the whole page out once per line, a burst of lines as
  // many times; in the frame it is laid out once for all of them.
  var bottomSoon = false;
  function toBottomInNextFrame() {
    if (bottomSoon) return;
    bottomSoon = true;
    window.requestAnimationFrame(function () { if (bottomSoon) toBottom(); });
  }

  window.initChat = function () { recorded = null; olderAsked = false; toBottom(); };
  // While the page is on its way to the bottom it counts as there (and reading where it stands
  // would lay out the lines that came meanwhile).
  window.preAppendMessage = function () {
    recorded = bottomSoon || pinned ? { atBottom: true } : scrollState();
  };
  window.postAppendMessage = function (mine) {
    if (mine || !recorded || recorded.atBottom) toBottomInNextFrame();
  };
  window.postSetMessages = function (smooth) {
    var s = scroller();
    if (smooth && s.scrollTo) {
      pinned = true;
      held = null;
      smoothUntil = performance.now() + 1500;
      s.scrollTo({ top: s.scrollHeight, behavior: 'smooth' });
    } else {
      toBottom();
    }
  };
  // Older lines went on top (recordLastLocation came before them): the lines on screen stay
  // where they were.
  window.postPrependMessages = function () {
    olderAsked = false;
    if (!recorded) return;
    if (recorded.line && recorded.line.line.isConnected && !recorded.atBottom) {
      pinned = false;
      held = recorded.line;
      keepHeld();
      return;
    }
    scrollTo(recorded.top + (scroller().scrollHeight - recorded.height));
  };
  // A scroll still owed to live lines is made first, so that the place kept is where the page
  // was meant to stand.
  window.recordLastLocation = function () {
    if (bottomSoon) toBottom();
    recorded = scrollState();
  };
  // Pictures call this as they load: the scroll waits for the frame, so that a burst of them
  // lays the page out once rather than once each.
  window.updateScrollbar = function () {
    if (!recorded || recorded.atBottom) toBottomInNextFrame();
  };
  window.refreshGif = function () {
    Array.prototype.forEach.call(document.querySelectorAll('img[src$=".gif"]'), function (image) {
      var source = image.getAttribute('src');
      image.setAttribute('src', '');
      image.setAttribute('src', source);
    });
  };
  window.getSelectedText = function () { return String(window.getSelection() || ''); };
  window.stopAudio = function (id) {
    var element = document.getElementById(id);
    var audio = element && (element.tagName === 'AUDIO' ? element : element.querySelector('audio'));
    if (audio) audio.pause();
  };

  // --- clicks -----------------------------------------------------------------------------
  // A single click waits a moment so that a double click can take its place.
  var pendingClick = null;
  window.onClick = function (handler) {
    if (pendingClick) clearTimeout(pendingClick);
    pendingClick = setTimeout(function () { pendingClick = null; handler(); }, 250);
  };
  window.onDbClick = function (handler) {
    if (pendingClick) { clearTimeout(pendingClick); pendingClick = null; }
    handler();
  };

  // Links name a page function and its argument; nothing is ever run from a URL.
  var calls = {
    openUrl: function (argument) {
      if (window.native && window.native.openUrl) window.native.openUrl(argument, '');
    },
    openEvent: function (argument) {
      if (window.native && window.native.openEvent) window.native.openEvent(argument);
    }
  };
  document.addEventListener('click', function (event) {
    var link = event.target.closest ? event.target.closest('[data-call]') : null;
    if (!link) return;
    event.preventDefault();
    var call = calls[link.getAttribute('data-call')];
    if (call) call(link.getAttribute('data-arg'));
  });
  document.addEventListener('dragstart', function (event) {
    var link = event.target.closest ? event.target.closest('[data-drag]') : null;
    if (link && event.dataTransfer) event.dataTransfer.setData('text/plain', link.getAttribute('data-drag'));
  });
})();
