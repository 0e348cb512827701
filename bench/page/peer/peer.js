// The drawing benchmark's peer: audioMotion-analyzer as its documentation
// shows it, 1/6-octave bands with peaks, analysing the noise file it plays.
// Reports to the benchmark's harness as Glowbeat's probe does: "ready", then
// "drawn N" once a second.
import AudioMotionAnalyzer from './node_modules/audiomotion-analyzer/src/audioMotion-analyzer.js';

const port = new URLSearchParams(location.search).get('port');
const socket = new WebSocket(`ws://127.0.0.1:${port}/harness`);
const audio = document.getElementById('noise');
let drawn = 0;
// eslint-disable-next-line no-new
new AudioMotionAnalyzer(document.getElementById('analyzer'), {
  source: audio,
  mode: 4,            // 1/6th octave bands
  showPeaks: true,
  onCanvasDraw: () => { drawn++; },
});
audio.play();
socket.onopen = () => socket.send(['ready', innerWidth, innerHeight, location.href].join(' '));
setInterval(() => {
  if (socket.readyState === WebSocket.OPEN) socket.send('drawn ' + drawn);
  drawn = 0;
}, 1000);
