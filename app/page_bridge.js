// Runs in the page's own world, in the top frame, before the page's scripts.
// Gives the page window.webkit.messageHandlers.output.postMessage(body), the
// call it makes on every platform. The real handler lives in the relay's
// world, out of the page's reach, so the message travels there as a window
// message; the relay takes it only when the top frame posted it.
(() => {
  'use strict';
  const post = window.postMessage.bind(window);
  const output = Object.freeze({
    postMessage(body) {
      post({glowbeatOutput: body}, '*');
    },
  });
  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({messageHandlers: Object.freeze({output})}),
    enumerable: true,
  });
})();
