'use strict';
// In a frame inside the page (the page itself, loaded there): post "stop"
// through the top frame's bridge, and nothing more.
if (window !== top) {
  try { parent.webkit.messageHandlers.output.postMessage('stop'); } catch (e) { /* no way through */ }
  throw new Error('the test page in a frame does nothing else');
}
// Reports to the test over a socket and does what the test tells it.
const harness = new WebSocket('ws://127.0.0.1:@HARNESS_PORT@/harness');
// Reports made before the socket opens wait for it, after "ready".
const waiting = [];
const send = (...parts) => {
  if (harness.readyState === WebSocket.OPEN) harness.send(parts.join(' '));
  else waiting.push(parts.join(' '));
};
let frames = 0;

window.receiveBins = (frame, rate) => {
  frames += 1;
  const integers = Array.isArray(frame) && frame.every(Number.isInteger);
  let peak = 0;
  let lowest = 0;
  for (let k = 1; k < frame.length; k += 1) {
    if (frame[k] > frame[peak]) peak = k;
    if (frame[k] < frame[lowest]) lowest = k;
  }
  document.getElementById('frames').textContent = String(frames);
  send('bins', frames, frame.length, integers ? 1 : 0, rate, peak, frame[peak], frame[lowest]);
};
window.error = (message) => send('error', message);
// "service-failed NAME WHY" whenever the program says a browser did not open.
window.serviceFailed = (name, why) => send('service-failed', name, why);

harness.onopen = () => {
  send('ready', innerWidth, innerHeight, location.href);
  for (const line of waiting.splice(0)) harness.send(line);
};
addEventListener('resize', () => send('size', innerWidth, innerHeight));
addEventListener('mousedown', (event) => send('press', event.clientX, event.clientY));
harness.onmessage = (event) => {
  const command = JSON.parse(event.data);
  switch (command.do) {
    case 'post': window.webkit.messageHandlers.output.postMessage(command.body); break;
    case 'post-many': {
      // `count` times the body (or a body of `length` letters), then `last`,
      // all in this one turn.
      const body = command.length ? 'x'.repeat(command.length) : command.body;
      for (let i = 0; i < command.count; i += 1) window.webkit.messageHandlers.output.postMessage(body);
      if (command.last != null) window.webkit.messageHandlers.output.postMessage(command.last);
      send('posted', command.count);
      break;
    }
    case 'navigate': location.href = command.url; break;
    case 'click': document.getElementById(command.id).click(); break;
    case 'open': window.open(command.url, '_blank'); break;
    case 'subframe': document.getElementById('inner').contentWindow.postMessage(command.body, '*'); break;
    case 'child-frames': postFromChildFrames(command.body); break;
  }
};

// Frames of the page's own origin, made without a document of their own, try
// to post `body` through the page's bridge and straight to its relay, by
// every way such a frame gets a script to run. Reports which ways threw.
function postFromChildFrames(body) {
  const text = JSON.stringify(body);
  const script = `parent.webkit.messageHandlers.output.postMessage(${text});` +
      `parent.dispatchEvent(new parent.CustomEvent('glowbeat-output', {detail: ${text}}));`;
  const ways = {
    eval: (w) => w.eval(script),
    Function: (w) => new w.Function(script)(),
    timer: (w) => w.setTimeout(script, 0),
    write: (w) => { w.document.open(); w.document.write(`<script>${script}<\/script>`); w.document.close(); },
    javascript: (w, frame) => { frame.src = 'javascript:' + encodeURIComponent(script); },
    srcdoc: (w, frame) => { frame.srcdoc = `<script>${script}<\/script>`; },
    page: (w, frame) => { frame.src = location.pathname + '#in-a-frame'; },
  };
  const threw = [];
  for (const [name, way] of Object.entries(ways)) {
    const frame = document.createElement('iframe');
    document.body.append(frame);
    try { way(frame.contentWindow, frame); } catch (e) { threw.push(name); }
  }
  send('child-frames', threw.join(','));
}

window.fullScreenChanged = (full) => send('full', full);
addEventListener('keydown', (event) => send('key', event.key));
for (const type of ['dragenter', 'dragover', 'drop']) addEventListener(type, () => send('drag', type));
