// A page of its own file: the view's policy runs no inline script, and with
// no receiveBins every frame would throw in the page instead of arriving.
'use strict';
let values = 0;
window.receiveBins = (frame, rate) => {
  values += frame.length + (rate > 0 ? 0 : 1);
};
window.error = () => {};
