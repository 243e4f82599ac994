'use strict';
// Play -> first sound and Stop -> last sound of every player, and the reference writer's floors of
// both (sdl_probe.py: an SDL device with our buffer, nothing else).

const path = require('node:path');
const { now, sleep, median, log } = require('./common');
const { start, stop, run, lineWatcher } = require('./processes');
const { OUR_DEVICE, randomPhaseS } = require('./device');
const { BURSTS, setStream } = require('./standin');
const { SOUND_TIMEOUT_S, startCapture } = require('./capture');
const { peerEnvironment, stopPlayer } = require('./peers');

const SDL_PROBE = path.join(__dirname, 'sdl_probe.py');
const PLAY_BEFORE_STOP_S = 3;
// Ours is pressed Play and Stop this many times in each first-sound run: every press is a sample
// of a wait spread over the device's period (up to 43 ms), and medians of few such samples move
// by more than the latency margins. The presses after the first play for a shorter time and
// start once the stopped stream has been silent for a while.
const OUR_PRESSES_PER_RUN = 4;
const PLAY_AGAIN_BEFORE_STOP_S = 1;
const PAUSE_BEFORE_PLAY_AGAIN_S = 0.5;
const QUIET_TIMEOUT_S = 5;
const FAILURES_BEFORE_DROP = 2;

// One result per start: milliseconds from the start (key press, process start) to the first
// audible sample and, for a player that can be told to stop, from the stop (key press) to the
// last audible sample. A player that can be told to stop is started OUR_PRESSES_PER_RUN times.
async function firstSound(player, context) {
  const capture = await startCapture(context.tmp, player.name);
  let ready = { processes: {} };
  try {
    ready = await player.prepare({ ...context, capture });
    const results = [await startOnce(ready, capture, PLAY_BEFORE_STOP_S)];
    while (ready.stop && results.length < OUR_PRESSES_PER_RUN && !results.at(-1).error &&
      !results.at(-1).stopError) {
      await sleep(PAUSE_BEFORE_PLAY_AGAIN_S);
      results.push(await startOnce(ready, capture, PLAY_AGAIN_BEFORE_STOP_S));
    }
    return results;
  } catch (error) {
    return [{ error: error.message }];
  } finally {
    await capture.end();
    await stopPlayer(ready);
  }
}

async function startOnce(ready, capture, playSeconds) {
  await sleep(randomPhaseS());
  const started = now();
  await ready.go();
  const sound = await capture.sound(SOUND_TIMEOUT_S, started);
  if (sound === null) return { error: `no sound within ${SOUND_TIMEOUT_S} s` };
  const result = { ms: (sound - started) * 1000 };
  return ready.stop ? { ...result, ...(await lastSound(ready, capture, sound, playSeconds)) } : result;
}

// Plays on for `playSeconds` after the first sound, then stops.
async function lastSound(ready, capture, sound, playSeconds) {
  await sleep(sound + playSeconds + randomPhaseS() - now());
  const stopped = now();
  await ready.stop();
  const quiet = await capture.quietAfter(stopped, QUIET_TIMEOUT_S);
  return quiet === null ? { stopError: `still sounding ${QUIET_TIMEOUT_S} s after Stop` }
    : { stopMs: (quiet - stopped) * 1000 };
}

const shownRun = (result) => {
  if (result.error) return `failed: ${result.error}`;
  const stopped = result.stopMs === undefined ? '' : `, stop -> last sound ${result.stopMs.toFixed(0)} ms`;
  return `${result.ms.toFixed(0)} ms${result.stopError ? `, ${result.stopError}` : stopped}`;
};

async function latencyPhase(players, context, runs, music) {
  const results = {};
  const failures = {};
  for (let runIndex = 1; runIndex <= runs; runIndex++) {
    for (const burst of BURSTS) {
      await setStream(context.standin, music, burst);
      for (const player of players) {
        if ((failures[player.name] ?? 0) >= FAILURES_BEFORE_DROP) continue;
        const starts = await firstSound(player, context);
        const key = `${player.name}/${burst}`;
        (results[key] ??= []).push(...starts);
        failures[player.name] = starts.some((result) => result.error) ? (failures[player.name] ?? 0) + 1 : 0;
        log(`  run ${runIndex}, burst ${burst}, ${player.name}: ${starts.map(shownRun).join('; ')}`);
        if (failures[player.name] === FAILURES_BEFORE_DROP) {
          log(`  dropping ${player.name} after ${FAILURES_BEFORE_DROP} failures in a row`);
        }
      }
    }
  }
  return results;
}

// As many starts as ours has stops, and at least six, so that even one run's floor is a median
// over the period's phases.
const referenceCycles = (runs) => Math.max(6, runs * BURSTS.length * OUR_PRESSES_PER_RUN);

// The reference writer (sdl_probe.py: an SDL device with our buffer, nothing else) starts and
// stops the stream's own decoded audio `cycles` times, from its start, so that its floor carries
// the codec delay that every player of the stream has. Per cycle, in ms: from wanting the sound to
// its first audible sample (`start`), from its audio callback to that sample (`callback`), from
// wanting silence to the last audible sample (`stop`), from the first silent callback to that
// sample (`silentCallback`).
async function referencePhase(context, cycles, music) {
  const capture = await startCapture(context.tmp, 'reference');
  const sound = path.join(context.tmp, 'reference.s16');
  await run('ffmpeg', ['-v', 'error', '-y', '-i', music.file, '-t', '2', '-ar', String(OUR_DEVICE.rate),
    '-ac', '2', '-f', 's16le', sound]);
  const probe = start('python3', [SDL_PROBE, String(OUR_DEVICE.rate), String(OUR_DEVICE.frames), String(cycles), sound], {
    env: peerEnvironment(capture.home),
    stdio: ['ignore', 'pipe', capture.log],
  });
  const probeLines = lineWatcher(probe.stdout);
  const probeDone = new Promise((resolve) => probe.once('close', resolve)); // its output read too
  try {
    await probeDone;
    await sleep(0.5); // the last QUIET comes a QUIET_GAP after the last audible sample
    const times = (prefix) => probeLines.all(`${prefix} `).map(Number);
    const [tone, onset, hush, silent] = ['TONE', 'ONSET', 'HUSH', 'SILENT'].map(times);
    const [sounds, quiets] = [capture.times('SOUND'), capture.times('QUIET')];
    if (sounds.length !== cycles || quiets.length !== cycles || silent.length !== cycles) {
      return { error: `${cycles} sounds started, ${sounds.length} heard, ${quiets.length} ended` };
    }
    const ms = (later, earlier) => later.map((time, index) => (time - earlier[index]) * 1000);
    return { start: ms(sounds, tone), callback: ms(sounds, onset), stop: ms(quiets, hush),
      silentCallback: ms(quiets, silent) };
  } finally {
    await capture.end();
    await stop(probe);
  }
}

// The phase's results read back: the first sounds in ms of one player and burst setting that came.
const successes = (results, name, burst) =>
  (results[`${name}/${burst}`] ?? []).filter((result) => !result.error).map((result) => result.ms);

function firstSoundMedian(results, name, burst) {
  const values = successes(results, name, burst);
  return values.length ? median(values) : undefined;
}

// Ours' Stop -> last sound, from the runs of every burst setting.
const stopTimes = (results) => BURSTS.flatMap((burst) => results[`ours/${burst}`] ?? [])
  .filter((result) => result.stopMs !== undefined).map((result) => result.stopMs);

module.exports = {
  latencyPhase, referencePhase, successes, firstSoundMedian, stopTimes, referenceCycles,
};
