// Runs in the relay's isolated world, in the top frame of the page only,
// where the "output" handler is registered (docs/protocol.md). Only events on
// this very window are passed on, and only those whose body is a string: an
// object from the page's world arrives here as a copy, never as a string.
(() => {
  'use strict';
  const output = window.webkit.messageHandlers.output;
  window.addEventListener('glowbeat-output', (event) => {
    if (event.target !== window || event.currentTarget !== window) return;
    const body = event.detail;
    if (typeof body === 'string') output.postMessage(body);
  });
})();
