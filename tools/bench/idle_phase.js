'use strict';
// Idle cost: CPU, wake-ups and memory of ours and its peers side by side, over the same span.

const { now, sleep } = require('./common');
const { start, stop } = require('./processes');
const { runTimeByThread, contextSwitches, residentMb, cpuTotal, cpuDifference } = require('./sampling');
const { OUR_DEVICE } = require('./device');
const { windowOf } = require('./display');
const { startCapture } = require('./capture');
const { PEER_WINDOW, PEER_WINDOW_TITLE, peerEnvironment, windowEnvironment } = require('./peers');
const { WINDOW_TITLE, startOurs } = require('./ours');

const IDLE_SETTLE_S = 3; // start-up (first frames, first queue refresh) is not idle

// The idle side: ours with its window open and nothing playing, beside a plain ALSA writer of
// silence with ours' device setup (aplay: the same alsa-lib path as SDL's ALSA backend, a period
// at a time, with no code of our own in it) and a bare SDL + ImGui window, all at once.
function idlePeers(context) {
  const { display } = context;
  return [
    { name: 'ours', title: WINDOW_TITLE, start: (capture) => startOurs(context.program, context, capture) },
    { name: 'aplay', start: (capture) => start('aplay', ['-q', '-t', 'raw', '-f', 'S16_LE', '-c', '2',
      '-r', String(OUR_DEVICE.rate), `--period-size=${OUR_DEVICE.frames}`, `--buffer-size=${2 * OUR_DEVICE.frames}`,
      '/dev/zero'], { env: peerEnvironment(capture.home), stdio: ['ignore', 'ignore', capture.log] }) },
    { name: 'bare window', title: PEER_WINDOW_TITLE, start: (capture) => start(PEER_WINDOW, [], {
      env: windowEnvironment(capture.home, display), stdio: ['ignore', 'ignore', capture.log] }) },
  ];
}

function idleSample(pid) {
  const threads = runTimeByThread(pid);
  return { cpu: cpuTotal(threads), threads, switches: contextSwitches(pid) };
}

async function idlePhase(context, seconds) {
  const peers = idlePeers(context);
  const running = [];
  try {
    for (const peer of peers) {
      const capture = await startCapture(context.tmp, `idle-${peer.name.replace(' ', '-')}`);
      running.push({ capture, child: peer.start(capture) });
      if (peer.title) await windowOf(context.display, running.at(-1).child.pid, peer.title);
    }
    await sleep(IDLE_SETTLE_S);
    const before = running.map(({ child }) => idleSample(child.pid));
    const xvfbBefore = cpuTotal(runTimeByThread(context.display.child.pid));
    const started = now();
    await sleep(seconds);
    const span = now() - started;
    const after = running.map(({ child }) => ({ ...idleSample(child.pid), residentMb: residentMb(child.pid) }));
    const xvfb = cpuTotal(runTimeByThread(context.display.child.pid)) - xvfbBefore;
    const ended = peers.filter((_, index) => running[index].child.exitCode !== null ||
      running[index].child.signalCode !== null);
    if (ended.length) return { error: `${ended.map((peer) => peer.name).join(', ')} ended while idle` };
    const figures = Object.fromEntries(peers.map((peer, index) => [peer.name, {
      cpuPercent: (100 * (after[index].cpu - before[index].cpu)) / span,
      wakeupsPerSecond: (after[index].switches - before[index].switches) / span,
      residentMb: after[index].residentMb,
      threads: cpuDifference(after[index].threads, before[index].threads),
    }]));
    return { seconds: span, figures, xvfbPercent: (100 * xvfb) / span };
  } catch (error) {
    return { error: error.message };
  } finally {
    for (const { capture, child } of running) {
      await capture.end();
      await stop(child);
    }
  }
}

module.exports = { idlePhase };
