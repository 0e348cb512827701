// Loaded last by a copy of the real page in the window benchmarks: wraps the
// page's receiveBins to note when each frame arrives, and the animation
// frames and microtasks to count the drawings in which it painted its canvas,
// then sends both to the benchmark once a second ("stamps T1 T2 ..." in performance.now() ms,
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
  // A frame counts as drawn when its animation frame callback painted a
  // canvas on the page; the loop may also wake and find nothing to change.
  let painted = false;
  const canvas = CanvasRenderingContext2D.prototype;
  for (const name of ['clearRect', 'fillRect', 'drawImage', 'putImageData']) {
    const paint = canvas[name];
    canvas[name] = function (...args) {
      if (this.canvas.isConnected) painted = true;     // not the page's own offscreen canvases
      return paint.apply(this, args);
    };
  }
  // The page draws a frame as it arrives, in a microtask, and carries its
  // motion in animation frames: both are drawings.
  const counted = (callback) => (...args) => {
    painted = false;
    callback(...args);
    if (painted) drawn++;
  };
  const request = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => request(counted(callback));
  const queue = window.queueMicrotask.bind(window);
  window.queueMicrotask = (callback) => queue(counted(callback));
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
