// Loaded last by a copy of the real page in the sound-to-screen benchmark:
// notes when the first frame of each burst arrives (receiveBins), when its
// drawing begins and when it has drawn, on the wall clock in ms, and sends
// each as "onset ARRIVED BEGAN DRAWN": drawn as it arrived (the page's
// canvas drawn as the task that brought it ends), or else by an animation
// frame. It tells where the
// plot lies ("plot X Y W H" in CSS pixels of the viewport, then the device
// pixel ratio) and can press one of the page's controls or post a command.
// The page itself draws every frame as it always does.
(() => {
  'use strict';
  const socket = new WebSocket('ws://127.0.0.1:@HARNESS_PORT@/harness');
  const send = (text) => { if (socket.readyState === WebSocket.OPEN) socket.send(text); };
  const wall = () => performance.timeOrigin + performance.now();
  const LOUD = -80;          // a burst's bins stand far above this, silence far below
  const QUIET_FRAMES = 10;
  let quiet = 0;
  let pending = null;        // an onset waiting for its animation frame
  const receive = window.receiveBins;
  window.receiveBins = function receiveBins(frame, rate) {
    let top = -Infinity;
    for (let k = 0; k < frame.length; k++) if (frame[k] > top) top = frame[k];
    if (top > LOUD) {
      if (quiet >= QUIET_FRAMES && !pending) pending = { arrived: wall() };
      quiet = 0;
    } else {
      quiet++;
    }
    const before = draws;
    const result = receive.call(this, frame, rate);
    // The page drew the frame as it came, once the task that brought it
    // ended, without waiting for an animation frame.
    queueMicrotask(() => {
      if (!pending || draws === before) return;
      const now = wall();
      send(['onset', pending.arrived.toFixed(3), now.toFixed(3), now.toFixed(3)].join(' '));
      pending = null;
    });
    return result;
  };
  let draws = 0;
  for (const name of ['putImageData', 'drawImage']) {
    const draw = CanvasRenderingContext2D.prototype[name];
    CanvasRenderingContext2D.prototype[name] = function counted(...args) {
      draws++;
      return draw.apply(this, args);
    };
  }
  const request = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => request((time) => {
    const onset = pending;
    const began = wall();
    callback(time);
    if (onset) {
      pending = null;
      send(['onset', onset.arrived.toFixed(3), began.toFixed(3), wall().toFixed(3)].join(' '));
    }
  });
  function plot() {
    const r = document.querySelector('canvas.spectrum').getBoundingClientRect();
    return ['plot', r.left, r.top, r.width, r.height, devicePixelRatio].join(' ');
  }
  socket.onopen = () => socket.send(['ready', innerWidth, innerHeight, location.href].join(' '));
  socket.onmessage = (event) => {
    const command = JSON.parse(event.data);
    if (command.do === 'post') window.webkit.messageHandlers.output.postMessage(command.body);
    if (command.do === 'click') {
      const target = document.querySelector(command.selector);
      if (target) target.click();
    }
    if (command.do === 'plot') send(plot());
  };
})();
