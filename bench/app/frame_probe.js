// Loaded last by a copy of the real page in the window benchmarks: wraps the
// page's receiveBins to note when each frame arrives, and the animation
// frame requests to count the frames the page draws, then sends both to the
// benchmark once a second ("stamps T1 T2 ..." in performance.now() ms,
// "drawn N"). It can also press one of the page's controls. The page itself
// draws every frame as it always does.
(() => {
  'use strict';
  const socket = new WebSocket('ws://127.0.0.1:@HARNESS_PORT@/harness');
  const draw = window.receiveBins;
  let stamps = [];
  let drawn = 0;
  window.receiveBins = function receiveBins(frame, rate) {
    stamps.push(performance.now().toFixed(3));
    return draw.call(this, frame, rate);
  };
  const request = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => request((time) => {
    drawn++;
    callback(time);
  });
  const send = (text) => { if (socket.readyState === WebSocket.OPEN) socket.send(text); };
  socket.onopen = () => socket.send(['ready', innerWidth, innerHeight, location.href].join(' '));
  socket.onmessage = (event) => {
    const command = JSON.parse(event.data);
    if (command.do === 'post') window.webkit.messageHandlers.output.postMessage(command.body);
    if (command.do === 'click') {
      const target = document.querySelector(command.selector);
      if (target) target.click();
    }
  };
  setInterval(() => {
    if (stamps.length > 0) send('stamps ' + stamps.join(' '));
    send('drawn ' + drawn);
    stamps = [];
    drawn = 0;
  }, 1000);
})();
