// Copying from the chat page: the selection is cloned, and the title of a shared link that the
// selection holds whole is followed by ": " and the link (native code looks the link up by the
// message id and passes it back as JSON). The copy's markup and text are taken while its nodes
// stand, for a moment, where the selection was, so the page's styles apply; the page looks as
// before once the call returns.
'use strict';

(function () {
  function selectedRange() {
    var selection = window.getSelection();
    if (!selection || selection.rangeCount === 0) return null;
    var range = selection.getRangeAt(0);
    return range.collapsed ? null : range;
  }

  // Where the clone's top nodes stand in the live page: the element holding the selection.
  function hostOf(range) {
    var host = range.commonAncestorContainer;
    return host.nodeType === Node.ELEMENT_NODE ? host : host.parentNode;
  }

  // The parent of a node of the clone; at the clone's edge the walk goes on in the live page.
  function parentOf(node, fragment, range) {
    var parent = node.parentNode;
    if (parent === fragment) return hostOf(range);
    return parent;
  }

  function upper(node, level, fragment, range) {
    for (var i = 0; i < level && node; ++i) node = parentOf(node, fragment, range);
    return node;
  }

  function isShareTitle(node) {
    return !!node && node.nodeType === Node.ELEMENT_NODE && node.classList.contains('msg-bubble-share-title');
  }

  function firstLeaf(node) { while (node.firstChild) node = node.firstChild; return node; }
  function lastLeaf(node) { while (node.lastChild) node = node.lastChild; return node; }

  // Whether the selection holds the title of this text node whole.
  function isWhole(text, fragment, range) {
    if (range.startContainer.nodeType === Node.TEXT_NODE && range.startOffset > 0) {
      return text !== firstLeaf(fragment);
    }
    if (range.endContainer.nodeType === Node.TEXT_NODE &&
        range.endOffset < range.endContainer.data.length) {
      return text !== lastLeaf(fragment);
    }
    return true;
  }

  // The message id of the share whose title holds the text node, when the title is whole.
  function shareMessageId(text, fragment, range) {
    var title = upper(text, 2, fragment, range);
    if (!isShareTitle(title) || !isWhole(text, fragment, range)) return null;
    for (var node = title; node; node = parentOf(node, fragment, range)) {
      if (node.nodeType !== Node.ELEMENT_NODE) continue;
      if (node.classList.contains('message') && /^msg_\d+$/.test(node.id)) return node.id.slice(4);
    }
    return null;
  }

  function eachText(fragment, visit) {
    var walker = document.createTreeWalker(fragment, NodeFilter.SHOW_TEXT);
    var texts = [];
    while (walker.nextNode()) texts.push(walker.currentNode);
    texts.forEach(visit);
  }

  // The ids of the messages whose share titles the selection holds whole.
  window.copyShareIds = function () {
    var range = selectedRange();
    if (!range) return [];
    var fragment = range.cloneContents();
    var ids = [];
    eachText(fragment, function (text) {
      var id = shareMessageId(text, fragment, range);
      if (id !== null && ids.indexOf(id) < 0) ids.push(id);
    });
    return ids;
  };

  // The copy: { html, text }, or null without a selection. `links` maps message ids to links.
  window.copyMarkup = function (links) {
    var range = selectedRange();
    if (!range) return null;
    links = links || {};
    var fragment = range.cloneContents();
    eachText(fragment, function (text) {
      var id = shareMessageId(text, fragment, range);
      if (id !== null && Object.prototype.hasOwnProperty.call(links, id) && typeof links[id] === 'string') {
        text.data = text.data + ': ' + links[id];
      }
    });
    var host = hostOf(range);
    var nodes = Array.prototype.slice.call(fragment.childNodes);
    if (!host || nodes.length === 0) return null;
    var kept = range.cloneRange();
    var selection = window.getSelection();
    nodes.forEach(function (node) { host.appendChild(node); });
    var around = document.createRange();
    around.setStartBefore(nodes[0]);
    around.setEndAfter(nodes[nodes.length - 1]);
    var box = document.createElement('div');
    box.appendChild(around.cloneContents());
    selection.removeAllRanges();
    selection.addRange(around);
    var copy = { html: box.innerHTML, text: selection.toString() };
    nodes.forEach(function (node) { if (node.parentNode) node.parentNode.removeChild(node); });
    selection.removeAllRanges();
    selection.addRange(kept);
    return copy;
  };
})();
