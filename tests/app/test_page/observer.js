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

  // "state STATE|STATUS|BUTTON" at every change of what the page shows.
  let shown = '';
  const report = () => {
    const now = [app.dataset.state, status.textContent, toggleText.textContent].join('|');
    if (now !== shown) {
      shown = now;
      send('state', now);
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

  // Every animation frame the page runs, counted: "drawn N VISIBILITY" when
  // the test asks.
  let drawn = 0;
  const request = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => request((now) => {
    drawn += 1;
    callback(now);
  });
  harness.onmessage = (event) => {
    const command = JSON.parse(event.data);
    if (command.do === 'drawn') send('drawn', drawn, document.visibilityState);
    // As a person's click would, on any of the page's buttons.
    if (command.do === 'click') document.getElementById(command.id).click();
  };

  harness.onopen = () => {
    send('ready', innerWidth, innerHeight, location.href);
    const r = toggle.getBoundingClientRect();
    send('toggle', Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2));
    shown = '';
    report();
  };
})();
