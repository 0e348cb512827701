// Runs in the relay's isolated world, in the top frame of the page only,
// where the "output" handler is registered (docs/protocol.md). Only events on
// this very window are passed on, and only those whose body is a string: an
// object from the page's world arrives here as a copy, never as a string.
// A body longer than any command is dropped before it is copied to the
// window's process, and a burst of commands leaves as what it comes to
// (docs/protocol.md): the last capture command, and `full` if an odd number.
(() => {
  'use strict';
  const output = window.webkit.messageHandlers.output;
  const LONGEST = 64;  // UTF-16 code units
  const FULL = 'full';
  const SPACING_MS = 20;

  let command = null;  // the last capture command not yet passed on
  let toggle = false;  // an odd number of `full` not yet passed on
  let due = false;
  let lastSent = -Infinity;

  function flush() {
    due = false;
    lastSent = performance.now();
    const [body, flip] = [command, toggle];
    command = null;
    toggle = false;
    if (body !== null) output.postMessage(body);
    if (flip) output.postMessage(FULL);
  }

  window.addEventListener('glowbeat-output', (event) => {
    if (event.target !== window || event.currentTarget !== window) return;
    const body = event.detail;
    if (typeof body !== 'string' || body.length > LONGEST) return;
    if (body === FULL) toggle = !toggle;
    else command = body;
    if (due) return;
    due = true;
    const wait = lastSent + SPACING_MS - performance.now();
    if (wait > 0) setTimeout(flush, wait);
    else queueMicrotask(flush);
  });
})();
