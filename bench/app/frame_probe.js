// Loaded last by a copy of the real page in the page benchmark: wraps the
// page's receiveBins to note when each frame arrives, then sends the times
// (performance.now(), in ms) to the benchmark once a second. The page itself
// draws every frame as it always does.
(() => {
  'use strict';
  const socket = new WebSocket('ws://127.0.0.1:@HARNESS_PORT@/harness');
  const draw = window.receiveBins;
  let stamps = [];
  window.receiveBins = function receiveBins(frame, rate) {
    stamps.push(performance.now().toFixed(3));
    return draw.call(this, frame, rate);
  };
  socket.onopen = () => socket.send(['ready', innerWidth, innerHeight, location.href].join(' '));
  socket.onmessage = (event) => {
    const command = JSON.parse(event.data);
    if (command.do === 'post') window.webkit.messageHandlers.output.postMessage(command.body);
  };
  setInterval(() => {
    if (stamps.length > 0 && socket.readyState === WebSocket.OPEN) {
      socket.send('stamps ' + stamps.join(' '));
      stamps = [];
    }
  }, 1000);
})();
