'use strict';
// Added after the real page's own scripts: reports to the test over a socket
// what the page shows of its capture state and counts the frames it is
// given, in the test page's report lines.
(() => {
  const harness = new WebSocket('ws://127.0.0.1:@HARNESS_PORT@/harness');
  const send = (...parts) => { if (harness.readyState === WebSocket.OPEN) harness.send(parts.join(' ')); };
  const app = document.querySelector('.app');
  const status = document.getElementById('status-text');
  const toggle = document.getElementById('toggle');
  const toggleText = document.getElementById('toggle-text');

  // "state STATE|STATUS|BUTTON" at every change of what the page shows, and
  // "ui HELP|CALM|HELD|NOTICE" (1 or 0 for the first three, then the
  // notice's words or nothing) at every change of those.
  let shown = '', ui = '';
  const visible = (id) => (document.getElementById(id).hidden ? 0 : 1);
  // "view NAME" whenever the display's view changes.
  let view = '';
  const report = () => {
    if (app.dataset.view !== view) {
      view = app.dataset.view;
      send('view', view);
    }
    const now = [app.dataset.state, status.textContent, toggleText.textContent].join('|');
    if (now !== shown) {
      shown = now;
      send('state', now);
    }
    const notice = document.getElementById('notice');
    const nowUi = [visible('help'), app.classList.contains('calm') ? 1 : 0, visible('held'),
                   notice.hidden ? '' : notice.textContent.trim()].join('|');
    if (nowUi !== ui) {
      ui = nowUi;
      send('ui', nowUi);
    }
  };
  new MutationObserver(report).observe(document.body, {subtree: true, attributes: true, characterData: true,
                                                       childList: true});

  let frames = 0;
  const receive = window.receiveBins;
  window.receiveBins = (frame, rate) => {
    frames += 1;
    send('bins', frames, frame.length, 1, rate, 0);
    return receive(frame, rate);
  };

  // "full true|false" as the program tells the page, as the test page says it.
  const told = window.fullScreenChanged;
  window.fullScreenChanged = (full) => {
    send('full', full);
    return told(full);
  };

  // Every animation frame the page runs, and every drawing of a frame as
  // it arrives (the page's one microtask), counted: "drawn N VISIBILITY"
  // when the test asks.
  let drawn = 0;
  const request = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => request((now) => {
    drawn += 1;
    callback(now);
  });
  const queue = window.queueMicrotask.bind(window);
  window.queueMicrotask = (callback) => queue(() => {
    drawn += 1;
    callback();
  });
  // "at SELECTOR X Y" when asked where an element's centre is, in the
  // page's coordinates; "posted N" after posting a body N times, as the
  // page's own code would.
  harness.onmessage = (event) => {
    const command = JSON.parse(event.data);
    if (command.do === 'drawn') send('drawn', drawn, document.visibilityState);
    if (command.do === 'where') {
      const r = document.querySelector(command.selector).getBoundingClientRect();
      send('at', command.selector, Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2),
           r.width > 0 && r.height > 0 ? 'shown' : 'hidden');
    }
    if (command.do === 'post-many') {
      for (let i = 0; i < command.count; i += 1) window.webkit.messageHandlers.output.postMessage(command.body);
      send('posted', command.count);
    }
    // As a person's click would, on any of the page's buttons.
    if (command.do === 'click') document.getElementById(command.id).click();
  };

  harness.onopen = () => {
    send('ready', innerWidth, innerHeight, location.href);
    const r = toggle.getBoundingClientRect();
    send('toggle', Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2));
    shown = '';
    view = '';
    report();
  };
})();
