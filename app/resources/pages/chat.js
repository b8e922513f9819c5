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

  function forget(node) {
    if (node.__qkey !== undefined) nodes.delete(node.__qkey);
    for (var child = node.firstChild; child; child = child.nextSibling) forget(child);
  }

  function setAttribute(node, name, value) {
    if (!ATTRIBUTE_NAME.test(name) || REFUSED[name] || name === 'id' || name === 'class') {
      throw new Error('attribute not allowed: ' + name);
    }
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

  function build(description) {
    var node;
    if (description.tag === '#text') {
      node = document.createTextNode(description.text || '');
    } else {
      if (!TAGS.hasOwnProperty(description.tag)) throw new Error('tag not allowed: ' + description.tag);
      node = document.createElement(description.tag);
      if (description.id) node.id = description.id;
      var classes = description.classes;
      if (classes && classes.length) {
        for (var c = 0; c < classes.length; c++) {
          if (!CLASS_NAME.test(classes[c])) throw new Error('class not allowed: ' + classes[c]);
        }
        node.className = classes.join(' ');
      }
      var attributes = description.attributes;
      if (attributes) {
        for (var name in attributes) {
          if (Object.prototype.hasOwnProperty.call(attributes, name)) setAttribute(node, name, attributes[name]);
        }
      }
      if (description.text) setOwnText(node, description.text);
      var children = description.children;
      if (children) {
        for (var i = 0; i < children.length; i++) node.appendChild(build(children[i]));
      }
    }
    node.__qkey = description.key;
    nodes.set(description.key, node);
    return node;
  }

  function node(key) {
    var found = nodes.get(key);
    if (!found) throw new Error('no element ' + key);
    return found;
  }

  var operations = {
    insert: function (key, description, beforeKey) {
      var parent = node(key);
      var before = beforeKey ? node(beforeKey) : null;
      parent.insertBefore(build(description), before);
    },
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
    // A list of [function, key, arguments...] changes, in order.
    apply: function (changes) {
      changes.forEach(function (change) {
        var operation = operations[change[0]];
        if (!operation) throw new Error('no page operation ' + change[0]);
        operation.apply(null, change.slice(1));
      });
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
  }, { passive: true });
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

  window.initChat = function () { recorded = null; toBottom(); };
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
