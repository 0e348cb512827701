// What went wrong, in plain words, with what to do about it: the capture
// codes that end the program's error message (docs/protocol.md lists them)
// and a service the browser could not be opened for. Each piece of advice
// is a list of parts, text and commands ({ command }), so that the page can
// show a command as something to copy, whole.
'use strict';

const Advice = (() => {
  const command = (text) => ({ command: text });

  // Per code: the card's title, its advice, and whether the program goes on
  // trying by itself (then capture is still wanted, and the main button
  // stops it).
  const CAPTURE = {
    5: {
      title: 'No sound output to listen to',
      advice: ['The audio server has no output device whose sound Glowbeat could pick up. Connect or switch on speakers or headphones, or choose an output in the sound settings. Listening starts by itself once there is one.'],
      retrying: true,
    },
    6: {
      title: 'No audio server is running',
      advice: ['Glowbeat listens through PulseAudio or PipeWire, and neither is running for this session. Start one with ',
        command('systemctl --user start pipewire-pulse'), ' or ', command('pulseaudio --start'), ', then try again.'],
      retrying: false,
    },
    8: {
      title: 'The audio server is not answering',
      advice: ['PulseAudio or PipeWire is running but did not reply in time. Glowbeat keeps asking and starts listening once it answers. If it stays silent, restart it with ',
        command('systemctl --user restart pipewire pipewire-pulse'), ' or ', command('pulseaudio -k'), '.'],
      retrying: true,
    },
    11: {
      title: 'Listening stopped',
      advice: ['The audio server or the output device went away while Glowbeat was listening. It picks up again by itself when the sound comes back; Stop ends the wait.'],
      retrying: true,
    },
  };
  const UNKNOWN = { title: "Audio capture didn't start", advice: [], retrying: false };

  // The program's error message read: { code, title, advice, retrying };
  // code is null, and advice empty, where the message ends in no code the
  // page knows.
  function capture(message) {
    const found = /Audio error (-?\d+)\s*$/.exec(message);
    const code = found ? Number(found[1]) : null;
    return { code, ...(CAPTURE[code] || UNKNOWN) };
  }

  // Why the browser did not open, as the program says it
  // (serviceFailed(name, why)): the words for service `name`.
  function service(name, why) {
    const opening = `${name} didn't open: `;
    if (why === 'no-browser') {
      return [opening + 'no web browser is set to open web addresses. Install one, or choose a default browser in the desktop\'s settings (or with ',
        command('xdg-settings set default-web-browser firefox-esr.desktop'), '), then press the button again.'];
    }
    return [opening + 'the default web browser could not be started. Check that it is still installed, or choose another default browser in the desktop\'s settings, then press the button again.'];
  }

  // Puts `parts` into element `box` as text and <code> elements, never as
  // markup: none of it is read as HTML.
  function show(box, parts) {
    box.replaceChildren(...parts.map((part) => {
      if (typeof part === 'string') return document.createTextNode(part);
      const code = document.createElement('code');
      code.textContent = part.command;
      return code;
    }));
  }

  return { capture, service, show };
})();

if (typeof module === 'object' && module.exports) module.exports = Advice;
