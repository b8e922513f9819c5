// The file bubbles' part of the chat page: a running transfer moves its bar and speed text in
// place (the bubble is rebuilt by native code on every other change). Values arrive as JSON
// strings and only ever become text or a width.
'use strict';

(function () {
  var PERCENT = /^\d{1,3}(\.\d+)?%$/;
  window.setCloudFileProcess = function (objId, speed, percent) {
    var speedNode = document.getElementById('speed_' + objId);
    if (speedNode) speedNode.textContent = String(speed);
    var fill = document.getElementById('process_' + objId);
    if (fill && PERCENT.test(String(percent))) fill.style.width = String(percent);
  };
})();
