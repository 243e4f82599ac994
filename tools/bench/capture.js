'use strict';
// One player's sound card: capture.py's FIFO-backed ALSA device in a HOME of the player's own,
// which reports when the sound starts and ends.

const fs = require('node:fs');
const path = require('node:path');
const { start, lineWatcher } = require('./processes');

const CAPTURE = path.join(__dirname, 'capture.py');
// How long a player may take from its start to its first sound.
const SOUND_TIMEOUT_S = 15;

async function startCapture(tmp, name) {
  const home = fs.mkdtempSync(path.join(tmp, `home-${name}-`));
  const child = start('python3', [CAPTURE, home], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waitFor = lineWatcher(child.stdout);
  if ((await waitFor('READY', 10)) === null) throw new Error('capture.py did not start');
  const log = fs.openSync(path.join(home, 'stderr.log'), 'w');
  let ended;
  return {
    home,
    log,
    // The first audible sample, after `time` when given.
    sound: async (timeoutSeconds, time = -Infinity) => {
      const at = await waitFor('SOUND ', timeoutSeconds, (value) => Number(value) > time);
      return at === null ? null : Number(at);
    },
    // The last audible sample after `time`, once silence has followed it.
    quietAfter: async (time, timeoutSeconds) => {
      const at = await waitFor('QUIET ', timeoutSeconds, (value) => Number(value) > time);
      return at === null ? null : Number(at);
    },
    // Every onset (SOUND) or end (QUIET) so far.
    times: (prefix) => waitFor.all(`${prefix} `).map(Number),
    end: () =>
      (ended ??= (async () => {
        child.stdin.end();
        const summary = await waitFor('END ', 5);
        await child.exited;
        fs.closeSync(log);
        return summary === null ? null : JSON.parse(summary);
      })()),
  };
}

module.exports = { SOUND_TIMEOUT_S, startCapture };
