// Runs in the relay's isolated world, in the top frame of the page only:
// passes the page's settings on to the program's "settings" handler, only
// from events on this very window and only as strings.
(() => {
  'use strict';
  const settings = window.webkit.messageHandlers.settings;
  window.addEventListener('glowbeat-settings', (event) => {
    if (event.target !== window || event.currentTarget !== window) return;
    const body = event.detail;
    if (typeof body === 'string') settings.postMessage(body);
  });
})();
