// Runs in the page's own world, in the top frame, before the page's scripts,
// called with the settings text the program kept from the page's last save
// (null when it kept none). Gives the page window.glowbeatSettings:
// `saved`, that text, and `save(text)`, which hands a new text to the
// program. As with the page's commands, the text travels to the relay's
// world as an event on this window, where the program's handler lives.
((saved) => {
  'use strict';
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Message = CustomEvent;
  const target = window;
  Object.defineProperty(window, 'glowbeatSettings', {
    value: Object.freeze({
      saved,
      save(text) {
        dispatch.call(target, new Message('glowbeat-settings', {detail: String(text)}));
      },
    }),
    enumerable: true,
  });
})
