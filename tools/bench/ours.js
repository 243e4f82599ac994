'use strict';
// The program under test: started on the benchmark's display, pressed Play and Stop through the
// keyboard.

const { sleep } = require('./common');
const { start } = require('./processes');
const { xdotool, windowOf } = require('./display');
const { windowEnvironment, stopPlayer } = require('./peers');

const WINDOW_TITLE = 'Pellowin Radio';

function startOurs(program, { standin, display }, capture) {
  return start(program, [], {
    env: {
      ...windowEnvironment(capture.home, display),
      HTTPS_PROXY: standin.proxyUrl,
      https_proxy: standin.proxyUrl,
      SSL_CERT_FILE: standin.ca,
    },
    stdio: ['ignore', 'ignore', capture.log],
  });
}

// The space key presses the focused widget: Play, and then (the focus stays) Stop.
function ourPlayer(program) {
  return {
    name: 'ours',
    formats: ['mp3', 'aac'],
    prepare: async (context) => {
      const { capture, display } = context;
      const child = startOurs(program, context, capture);
      // A one-shot xdotool spends 15-60 ms starting before its key reaches the server; one
      // reading commands from its standard input delivers a key within about 2 ms of the write.
      const keys = start('xdotool', ['-'], {
        env: { ...process.env, DISPLAY: display.name },
        stdio: ['pipe', 'ignore', capture.log],
      });
      const ready = {
        processes: { 'pellowin-radio': child },
        extra: { Xvfb: display.child },
        helpers: { keys },
        byThread: child,
      };
      try {
        const window = await windowOf(display, child.pid, WINDOW_TITLE);
        await sleep(1); // start-up settles: first frames drawn, first queue refresh answered
        await xdotool(display, ['windowfocus', '--sync', window]);
        keys.stdin.write('key Up\n'); // keyboard navigation lands on the first widget, Play
        await sleep(0.3);
      } catch (error) {
        await stopPlayer(ready);
        throw error;
      }
      const space = async () => keys.stdin.write('key --delay 0 space\n');
      return { ...ready, go: space, stop: space };
    },
  };
}

module.exports = { WINDOW_TITLE, startOurs, ourPlayer };
