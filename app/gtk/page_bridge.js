// Runs in the page's own world, in the top frame, before the page's scripts.
// Gives the page window.webkit.messageHandlers.output.postMessage(body), the
// call it makes on every platform (docs/protocol.md). The real handler lives
// in the relay's world, out of the page's reach; the message travels there
// as an event on this window, dispatched at once, so that it leaves in the
// same turn as the page's action and ahead of anything already queued.
(() => {
  'use strict';
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Message = CustomEvent;
  const target = window;
  const output = Object.freeze({
    postMessage(body) {
      dispatch.call(target, new Message('glowbeat-output', {detail: body}));
    },
  });
  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({messageHandlers: Object.freeze({output})}),
    enumerable: true,
  });
})();
