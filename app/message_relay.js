// Runs in the relay's isolated world, in the top frame only, where the
// "output" handler is registered. A frame inside the page can post to this
// window as well, but then the event's source is that frame's window, so
// only messages whose source is this very window are passed on, and only
// those whose body is a string.
(() => {
  'use strict';
  const output = window.webkit.messageHandlers.output;
  window.addEventListener('message', (event) => {
    if (event.source !== window) return;
    const data = event.data;
    if (data === null || typeof data !== 'object' || !Object.hasOwn(data, 'glowbeatOutput')) return;
    const body = data.glowbeatOutput;
    if (typeof body === 'string') output.postMessage(body);
  });
})();
