// The emoticon picker: four sets filled by native code, one shown at a time. Native code calls
// the functions below with JSON values; the page puts every value into attributes, never into
// markup. A choice reaches native code through the object "native".
(function () {
  'use strict';
  var sets = { default: null, bear: null, graybear: null, custom: null };
  var byId = new Map();
  var current = 'default';
  var customAllowed = true;

  function raise(name, face) {
    if (window.KRHScript) window.KRHScript.ThrowEvent(name, { face: String(face) });
  }
  // The two methods native code answers; each takes the chosen item's object and returns it.
  var nativeObject = Object.freeze({
    selectEmotion: function (item) { raise('selectEmotion', item && item.face); return item; },
    selectEmotionCustom: function (item) { raise('selectEmotionCustom', item && item.face); return item; }
  });
  Object.defineProperty(window, 'native', { value: nativeObject, writable: false });

  function container(set) {
    if (set === 'custom') return document.getElementById('set-custom');
    return document.getElementById('set-' + set);
  }

  function text(value) { return value === undefined || value === null ? '' : String(value); }

  function addItem(set, item, custom) {
    var box = container(set);
    if (!box || !item || typeof item !== 'object') return;
    var cell = document.createElement('div');
    cell.className = 'item';
    var img = document.createElement('img');
    img.setAttribute('src', text(item.content));
    img.setAttribute('draggable', 'false');
    var id = text(item.id);
    cell.setAttribute('data-id', id);
    var chosen = { face: text(item.face) };
    cell.addEventListener('click', function () {
      if (custom) window.native.selectEmotionCustom(chosen);
      else window.native.selectEmotion(chosen);
    });
    cell.appendChild(img);
    box.appendChild(cell);
    if (id !== '') byId.set(id, cell);
    refreshTabs();
  }

  function refreshTabs() {
    var tabs = document.querySelectorAll('.tab');
    for (var i = 0; i < tabs.length; ++i) {
      var tab = tabs[i];
      var set = tab.getAttribute('data-set');
      var box = container(set);
      var first = box ? box.querySelector('img') : null;
      var hidden = !first || (set === 'custom' && !customAllowed);
      tab.classList.toggle('hidden', hidden);
      tab.classList.toggle('current', set === current);
      var icon = tab.querySelector('img');
      if (first && !icon) {
        icon = document.createElement('img');
        tab.appendChild(icon);
      }
      if (icon && first && icon.getAttribute('src') !== first.getAttribute('src'))
        icon.setAttribute('src', first.getAttribute('src'));
    }
    var shown = document.querySelectorAll('.set');
    for (var j = 0; j < shown.length; ++j) shown[j].classList.remove('shown');
    var box2 = container(current);
    if (box2) box2.classList.add('shown');
  }

  function show(set) {
    current = set;
    refreshTabs();
  }

  window.addDefaultEmotion = function (item) { addItem('default', item, false); };
  window.addBearEmotion = function (item) { addItem('bear', item, false); };
  window.addGrayBearEmotion = function (item) { addItem('graybear', item, false); };
  window.addBtnAddEmotion = function (item) { addItem('custom', item, true); };
  window.addCustomEmotion = function (item) { addItem('custom', item, true); };
  window.removeCustombgDiv = function () {
    var box = document.getElementById('set-custom');
    if (!box) return;
    var cells = box.querySelectorAll('.item');
    for (var i = 0; i < cells.length; ++i) byId.delete(cells[i].getAttribute('data-id'));
    box.remove();
  };
  window.addCustombgDiv = function () {
    if (document.getElementById('set-custom')) return;
    var box = document.createElement('div');
    box.className = 'set';
    box.id = 'set-custom';
    document.getElementById('set-custom-holder').appendChild(box);
    refreshTabs();
  };
  window.removeEmotion = function (item) {
    if (!item || typeof item !== 'object') return;
    var id = text(item.id);
    var cell = byId.get(id);
    if (cell) { cell.remove(); byId.delete(id); }
    refreshTabs();
  };
  window.setSupportCustom = function (allowed) {
    customAllowed = allowed === true;
    if (!customAllowed && current === 'custom') current = 'default';
    refreshTabs();
  };
  // The panel is shown again: the set in view stays, scrolled to its start.
  window.onReload = function () {
    document.getElementById('sets').scrollTop = 0;
    refreshTabs();
  };

  document.addEventListener('DOMContentLoaded', function () {
    window.addCustombgDiv();
    var tabs = document.querySelectorAll('.tab');
    for (var i = 0; i < tabs.length; ++i) {
      (function (tab) {
        tab.addEventListener('click', function () { show(tab.getAttribute('data-set')); });
      })(tabs[i]);
    }
    refreshTabs();
  });
})();
