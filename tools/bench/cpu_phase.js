'use strict';
// CPU while playing: every player of a format at once on the same stream, round after round.

const { now, sleep, log } = require('./common');
const { cpuByCommand, cpuByThread, residentMb, cpuTotal, cpuDifference } = require('./sampling');
const { BURSTS, setStream } = require('./standin');
const { FORMATS } = require('./music');
const { SOUND_TIMEOUT_S, startCapture } = require('./capture');
const { stopPlayer } = require('./peers');

// All players of the format at once: same stand-in, same stream, same machine load. A player that
// could not be readied is in the results with its error, so that a round it missed is reported
// rather than left out of a median.
async function cpuPhase(players, context, seconds, music, formatName, round) {
  await setStream(context.standin, music, BURSTS[1]);
  const entries = [];
  const unready = {};
  for (const player of players.filter((candidate) => candidate.formats.includes(formatName))) {
    const capture = await startCapture(context.tmp, `${player.name}-${formatName}-${round}`);
    try {
      entries.push({ player, capture, ready: await player.prepare({ ...context, capture }) });
    } catch (error) {
      log(`  ${player.name}: ${error.message}`);
      unready[player.name] = { error: error.message };
      await capture.end();
    }
  }
  const started = now();
  await Promise.all(entries.map(({ ready }) => ready.go()));
  const results = await Promise.all(entries.map((entry) => followPlayback(entry, seconds, started)));
  return { ...Object.fromEntries(entries.map(({ player }, index) => [player.name, results[index]])), ...unready };
}

// One round: the MP3's players at once, then the AAC's. The AAC goal divides by the round's own
// mpg123+curl on the MP3, played just before, so that both sides of a round's ratio saw nearly
// the same load.
async function cpuRound(players, context, options, music, round) {
  const results = {};
  const of = options.cpuRounds > 1 ? `, round ${round} of ${options.cpuRounds}` : '';
  for (const formatName of Object.keys(FORMATS)) {
    const { label } = FORMATS[formatName];
    log(`bench: CPU${of}, ${label} at ${music[formatName].bytesPerSecond} B/s, ${options.seconds} s`);
    results[formatName] = await cpuPhase(players, context, options.seconds, music[formatName], formatName, round);
  }
  return results;
}

async function followPlayback({ player, capture, ready }, seconds, started) {
  const measure = (processes) =>
    Object.fromEntries(Object.entries(processes).map(([name, child]) => [name, cpuByCommand(child.pid)]));
  try {
    const sound = await capture.sound(SOUND_TIMEOUT_S);
    if (sound === null) return { error: `no sound within ${SOUND_TIMEOUT_S} s` };
    const atSound = measure(ready.processes);
    const extraAtSound = measure(ready.extra);
    const threadsAtSound = ready.byThread ? cpuByThread(ready.byThread.pid) : {};
    await sleep(sound + seconds - now());
    const atEnd = measure(ready.processes);
    const extraAtEnd = measure(ready.extra);
    const threads = ready.byThread ? cpuDifference(cpuByThread(ready.byThread.pid), threadsAtSound) : {};
    const residentMbAtEnd = ready.byThread ? residentMb(ready.byThread.pid) : undefined;
    const summary = await capture.end();
    const ended = Object.keys(ready.processes).filter((name) => ready.processes[name].exitCode !== null ||
      ready.processes[name].signalCode !== null);
    if (ended.length) return { error: `${ended.join(', ')} ended while playing` };
    const playing = {};
    for (const name of Object.keys(atEnd)) Object.assign(playing, cpuDifference(atEnd[name], atSound[name]));
    const extra = {};
    for (const name of Object.keys(extraAtEnd)) {
      extra[name] = cpuTotal(extraAtEnd[name]) - cpuTotal(extraAtSound[name]);
    }
    log(`  ${player.name}: played ${seconds} s`);
    return {
      firstSoundMs: (sound - started) * 1000,
      startup: Object.values(atSound).reduce((sum, byCommand) => sum + cpuTotal(byCommand), 0),
      playing,
      extra,
      threads,
      residentMb: residentMbAtEnd,
      underrunSeconds: summary?.underrunSeconds ?? NaN,
    };
  } finally {
    await capture.end();
    await stopPlayer(ready);
  }
}

module.exports = { cpuRound };
