'use strict';
// The players beside ours (mpg123 + curl, ffplay) and the idle peer window, with the environment
// that every player runs in.

const path = require('node:path');
const { REPO } = require('./common');
const { start, stop } = require('./processes');
const { STREAM_URL } = require('./standin');

// prepare() readies a player short of starting it and returns { processes, extra, helpers, go }
// and, for a player that can be told to stop, stop: go() starts the stream, right after the
// caller took the start time, stop() stops it the same way; `processes` are measured, `extra`
// are reported beside them, `helpers` are only stopped with them.
// The program under test's player is ourPlayer, in ours.js.

const PEER_WINDOW = path.join(REPO, 'build/tools/bench/bench_peer_window');
const PEER_WINDOW_TITLE = 'Bench peer window';

// The capture's ALSA `file` plugin passes audio on only once a whole device buffer more has been
// written behind it. mpg123 opens its device with its first audio and a card starts it at half
// its buffer (0.2 s by default); fed at stream rate it would wait out the whole buffer here. A
// tiny device buffer leaves only 10-20 ms of that artefact in its first-sound figure.
const MPG123_FIRST_SOUND_OPTIONS = '--devbuffer 0.02';

function withoutProxySettings(environment) {
  const result = { ...environment };
  for (const name of ['http_proxy', 'https_proxy', 'all_proxy', 'no_proxy']) {
    delete result[name];
    delete result[name.toUpperCase()];
  }
  return result;
}

const peerEnvironment = (home) => ({ ...withoutProxySettings(process.env), HOME: home, SDL_AUDIODRIVER: 'alsa' });

function mpg123Player(options) {
  return {
    name: 'mpg123',
    formats: ['mp3'],
    prepare: async ({ standin, capture }) => {
      const processes = {};
      const pipeline = `curl -sS --proxy '${standin.proxyUrl}' --cacert '${standin.ca}' '${STREAM_URL}'` +
        ` | mpg123 -q -o alsa ${options} -`;
      return {
        processes,
        extra: {},
        go: async () => {
          processes.mpg123 = start('sh', ['-c', pipeline], {
            env: peerEnvironment(capture.home),
            stdio: ['ignore', 'ignore', capture.log],
          });
        },
      };
    },
  };
}

function ffplayPlayer() {
  return {
    name: 'ffplay',
    formats: ['mp3', 'aac'],
    prepare: async ({ standin, capture }) => {
      const processes = {};
      const args = ['-hide_banner', '-loglevel', 'error', '-nostats', '-nodisp', '-http_proxy', standin.proxyUrl,
        '-ca_file', standin.ca, '-tls_verify', '1', STREAM_URL];
      return {
        processes,
        extra: {},
        go: async () => {
          processes.ffplay = start('ffplay', args, {
            env: peerEnvironment(capture.home),
            stdio: ['ignore', 'ignore', capture.log],
          });
        },
      };
    },
  };
}

// A window's process: software GL on the benchmark's display, sound on its own card.
const windowEnvironment = (home, display) => ({
  ...peerEnvironment(home),
  DISPLAY: display.name,
  LIBGL_ALWAYS_SOFTWARE: '1',
});

// Stops what prepare() started.
async function stopPlayer({ processes, helpers = {} }) {
  await Promise.all([...Object.values(processes), ...Object.values(helpers)].map(stop));
}

module.exports = {
  PEER_WINDOW, PEER_WINDOW_TITLE, MPG123_FIRST_SOUND_OPTIONS, peerEnvironment, mpg123Player, ffplayPlayer,
  windowEnvironment, stopPlayer,
};
