'use strict';
// Tries every way a frame has to post to the page's handler: its own
// window.webkit, if it has one, and the message the top frame's bridge
// would post, sent up to the top window or dispatched on it.
addEventListener('message', (event) => {
  const body = event.data;
  try {
    window.webkit.messageHandlers.output.postMessage(body);
  } catch (e) {
    // A frame inside the page has no handler of its own.
  }
  parent.postMessage({glowbeatOutput: body}, '*');
  try {
    parent.dispatchEvent(new CustomEvent('glowbeat-output', {detail: body}));
  } catch (e) {
    // Nor may it reach into the page.
  }
});
