// The chat page's message contents: opening pictures, HD voice clips (playback, their words),
// and the video cards' progress ring. Native code builds the elements (chat.js applies its change
// lists) and calls the functions below with JSON values; they only ever set text, classes and
// attributes, never markup from a value.
'use strict';

(function () {
  function bridge(objId, eventName, param) {
    if (typeof window.executeUINative === 'function') {
      return window.executeUINative(objId, eventName, param);
    }
    return undefined;
  }

  // The cards' mouse-down handlers: the (percent-escaped) address goes to the view's openUrl.
  window.openUrl = function (address) {
    if (window.native && window.native.openUrl) window.native.openUrl(String(address), '');
  };

  // --- pictures ---------------------------------------------------------------------------
  // A loaded picture's link names openImage; its object opens the file it loaded itself, so the
  // page never hands a path to native code.
  document.addEventListener('click', function (event) {
    var link = event.target.closest ? event.target.closest('[data-call="openImage"]') : null;
    if (!link) return;
    event.preventDefault();
    var holder = link.closest('[id^="img_"]');
    if (holder) bridge(holder.id, 'openImage', null);
  });

  // --- HD voice ---------------------------------------------------------------------------
  var player = null;
  var playingId = null;

  function voiceElement(id) { return document.getElementById(String(id)); }

  function stopPlaying() {
    if (player) {
      player.pause();
      player.removeAttribute('src');
    }
    var old = playingId && voiceElement(playingId);
    if (old) old.classList.remove('hdvoice-playing');
    playingId = null;
  }

  // `source` says whether the clip has a WAV form; its bytes come from the clip's object (the
  // page may not read local files).
  window.playAudio = function (source, id, fid) {
    id = String(id);
    if (playingId === id) {
      stopPlaying();
      return;
    }
    stopPlaying();
    if (!source) return;
    if (!player) {
      player = document.createElement('audio');
      player.addEventListener('ended', stopPlaying);
      player.addEventListener('error', stopPlaying);
    }
    playingId = id;
    var element = voiceElement(id);
    if (element) element.classList.add('hdvoice-playing');
    Promise.resolve(bridge(id, 'audioData', null)).then(function (data) {
      if (playingId !== id || typeof data !== 'string' || data.indexOf('data:audio/') !== 0) {
        if (playingId === id) stopPlaying();
        return;
      }
      player.src = data;
      var started = player.play();
      if (started && started.catch) started.catch(function () {});
    });
    bridge(id, 'setVoiceRead', id);
  };
  // The page's one player (tests read it).
  window.hdaudioPlayer = function () { return player; };

  var baseStopAudio = window.stopAudio;
  window.stopAudio = function (id) {
    if (playingId === String(id)) stopPlaying();
    if (typeof baseStopAudio === 'function') baseStopAudio(id);
  };

  // Runs the handler only for a press of the left button.
  window.onleftmousedown = function (handler) {
    var event = window.event;
    if (!event || event.button === 0) handler();
  };

  // The words arrive escaped for XML: decoded here and shown as text.
  function decodeXml(text) {
    return String(text).replace(/&(#x[0-9a-fA-F]+|#[0-9]+|lt|gt|amp|quot|apos);/g, function (all, name) {
      switch (name) {
        case 'lt': return '<';
        case 'gt': return '>';
        case 'amp': return '&';
        case 'quot': return '"';
        case 'apos': return '\'';
      }
      var code = name.charAt(1) === 'x' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
      try { return String.fromCodePoint(code); } catch (e) { return all; }
    });
  }

  function textBox(id) {
    var element = voiceElement(id);
    var box = element && element.querySelector('.hdvoice_text');
    if (!box) return null;
    while (box.firstChild) box.removeChild(box.firstChild);
    box.classList.add('hdvoice_text_shown');
    return box;
  }

  // The heading is the application's own: its "<br>" marks are line breaks, the rest is text.
  function appendLines(box, text) {
    String(text).split('<br>').forEach(function (line, index) {
      if (index > 0) box.appendChild(document.createElement('br'));
      if (line) box.appendChild(document.createTextNode(line));
    });
  }

  window.setAudioTextLoading = function (id) {
    var box = textBox(id);
    if (!box) return;
    var dots = document.createElement('span');
    dots.className = 'hdvoice_text_loading';
    dots.textContent = '\u2026';
    box.appendChild(dots);
    if (typeof window.updateScrollbar === 'function') window.updateScrollbar();
  };

  window.setAudioText = function (id, heading, words) {
    var box = textBox(id);
    if (!box) return;
    var head = document.createElement('span');
    head.className = 'hdvoice_text_head';
    appendLines(head, heading);
    box.appendChild(head);
    box.appendChild(document.createTextNode(decodeXml(words)));
    if (typeof window.updateScrollbar === 'function') window.updateScrollbar();
  };

  window.setAudioTextRetry = function (id, fid) {
    var box = textBox(id);
    if (!box) return;
    var retry = document.createElement('a');
    retry.className = 'hdvoice_text_retry';
    retry.textContent = '\u21bb';
    retry.addEventListener('click', function (event) {
      event.preventDefault();
      bridge(String(id), 'retryAudioText', { objId: String(id), fid: String(fid) });
    });
    box.appendChild(retry);
  };

  // A clip's menu (speech to text) on a right click.
  document.addEventListener('contextmenu', function (event) {
    var clip = event.target.closest ? event.target.closest('[id^="hdaudio_"]') : null;
    if (!clip || !clip.hasAttribute('data-fid')) return;
    event.preventDefault();
    bridge(clip.id, 'audioMenu', { objId: clip.id, fid: clip.getAttribute('data-fid') });
  });

  // --- video --------------------------------------------------------------------------------
  // The ring of a video card: mode '0' draws the progress (0 to 100; 101 after a mouse
  // release, which leaves the last progress), mode '1' the hover (0) and press (1) shade.
  var videoProgress = {};
  window.setVideoProcess = function (objId, mode, value) {
    var canvas = document.getElementById('video_' + String(objId));
    if (!canvas || !canvas.getContext) return;
    var context = canvas.getContext('2d');
    var number = parseFloat(value);
    if (String(mode) === '0' && number <= 100) videoProgress[objId] = number;
    var progress = videoProgress[objId] || 0;
    var size = Math.min(canvas.width, canvas.height);
    var middle = size / 2;
    context.clearRect(0, 0, canvas.width, canvas.height);
    if (String(mode) === '1') {
      context.beginPath();
      context.arc(middle, middle, middle - 6, 0, Math.PI * 2);
      context.fillStyle = number >= 1 ? 'rgba(0,0,0,0.35)' : 'rgba(0,0,0,0.2)';
      context.fill();
    }
    if (progress > 0 && progress < 100) {
      context.beginPath();
      context.arc(middle, middle, middle - 4, -Math.PI / 2, -Math.PI / 2 + Math.PI * 2 * progress / 100);
      context.strokeStyle = '#ffffff';
      context.lineWidth = 4;
      context.stroke();
    }
  };
})();
