'use strict';
const harness = new WebSocket('ws://127.0.0.1:@HARNESS_PORT@/harness');
harness.onopen = () => harness.send(['ready', innerWidth, innerHeight, location.href].join(' '));
