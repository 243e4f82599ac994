#!/usr/bin/env node
'use strict';
// Side-by-side benchmark: pellowin-radio, mpg123 and ffplay on the same stand-in stream, each
// playing into its own FIFO-backed ALSA device. See README.md in this folder.
//
//   node tools/bench/bench.js [--seconds N] [--runs N] [--program PATH] [--keep]

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const REPO = path.resolve(__dirname, '../..');
const STANDIN = path.join(REPO, 'tools/standin/server.js');
const CAPTURE = path.join(__dirname, 'capture.py');
const SDL_PROBE = path.join(__dirname, 'sdl_probe.py');
// The program's output device on the capture: its preferred rate and the frames per callback
// that its buffer rule gives there. SDL double-buffers: two such periods.
const OUR_DEVICE = { rate: 48000, frames: 2048 };
const STREAM_URL = 'https://radio.pellowin.net/stream';
const WINDOW_TITLE = 'Pellowin Radio';
const BURSTS = [0, 65536];
const SOUND_TIMEOUT_S = 15;
const FAILURES_BEFORE_DROP = 2;
const CLOCK_TICKS_PER_S = 100; // USER_HZ: what /proc/<pid>/stat counts in on Linux
const FORMATS = {
  mp3: { label: 'MP3 128k', codec: ['-c:a', 'libmp3lame', '-b:a', '128k', '-id3v2_version', '0',
    '-write_xing', '0', '-f', 'mp3'], frameSamples: 1152, contentType: 'audio/mpeg' },
  aac: { label: 'AAC-LC 128k', codec: ['-c:a', 'aac', '-b:a', '128k', '-f', 'adts'],
    frameSamples: 1024, contentType: 'audio/aac' },
};
// The capture's ALSA `file` plugin passes audio on only once a whole device buffer more has been
// written behind it. mpg123 opens its device with its first audio and a card starts it at half
// its buffer (0.2 s by default); fed at stream rate it would wait out the whole buffer here. A
// tiny device buffer leaves only 10-20 ms of that artefact in its first-sound figure.
const MPG123_FIRST_SOUND_OPTIONS = '--devbuffer 0.02';
const USAGE = 'usage: bench.js [--seconds N] [--runs N] [--program PATH] [--keep]';

// CLOCK_MONOTONIC, the clock that capture.py stamps with.
const now = () => Number(process.hrtime.bigint()) / 1e9;
const sleep = (seconds) => new Promise((resolve) => setTimeout(resolve, Math.max(seconds, 0) * 1000));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

function parseArguments(args) {
  const options = { seconds: 60, runs: 5, program: path.join(REPO, 'build/pellowin-radio'), keep: false };
  for (let i = 0; i < args.length; i++) {
    const value = args[i + 1];
    if (args[i] === '--keep') options.keep = true;
    else if (args[i] === '--program' && value) options.program = path.resolve(args[++i]);
    else if ((args[i] === '--seconds' || args[i] === '--runs') && Number(value) >= 1) {
      options[args[i].slice(2)] = Number(args[++i]);
    } else {
      process.stderr.write(`bench: unexpected argument ${args[i]}\n${USAGE}\n`);
      process.exit(2);
    }
  }
  return options;
}

// --- processes -----------------------------------------------------------------------------------

// Every process runs in its own process group, so that stopping a shell pipeline stops all of it.
const groups = new Set();
process.on('exit', () => groups.forEach((pid) => killGroup(pid, 'SIGKILL')));
process.on('SIGINT', () => process.exit(130));
process.on('SIGTERM', () => process.exit(143));

function killGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch {
    // already gone
  }
}

function start(command, args, options) {
  const child = spawn(command, args, { detached: true, ...options });
  groups.add(child.pid);
  child.exited = new Promise((resolve) => {
    child.once('exit', resolve);
    child.once('error', resolve);
  }).then(() => groups.delete(child.pid));
  return child;
}

async function stop(child) {
  killGroup(child.pid, 'SIGTERM');
  const timer = setTimeout(() => killGroup(child.pid, 'SIGKILL'), 3000);
  await child.exited;
  clearTimeout(timer);
  killGroup(child.pid, 'SIGKILL'); // members that outlived the leader
}

// Runs a short command to its end; resolves with its standard output.
function run(command, args, options = {}, timeoutSeconds = 60) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
    let output = '';
    let errors = '';
    child.stdout.on('data', (data) => (output += data));
    child.stderr.on('data', (data) => (errors += data));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutSeconds * 1000);
    child.once('error', reject);
    child.once('close', (code, signal) => {
      clearTimeout(timer);
      if (code === 0) resolve(output);
      else reject(new Error(`${command} ${args.join(' ')}: ${signal ?? `exit ${code}`} ${errors.trim()}`));
    });
  });
}

// Waits for lines starting with a prefix, also for lines that came before the wait began.
function lineWatcher(stream) {
  const lines = [];
  const waiters = new Set();
  const reader = readline.createInterface({ input: stream });
  reader.on('line', (line) => {
    lines.push(line);
    waiters.forEach((waiter) => waiter());
  });
  reader.on('close', () => waiters.forEach((waiter) => waiter(true)));
  return (prefix, timeoutSeconds) =>
    new Promise((resolve) => {
      const finish = (value) => {
        waiters.delete(check);
        clearTimeout(timer);
        resolve(value);
      };
      const check = (closed) => {
        const line = lines.find((candidate) => candidate.startsWith(prefix));
        if (line !== undefined) finish(line.slice(prefix.length));
        else if (closed) finish(null);
      };
      const timer = setTimeout(() => finish(null), timeoutSeconds * 1000);
      waiters.add(check);
      check(reader.closed);
    });
}

// CPU seconds (user + system, all threads, reaped children included) of a process and all its
// descendants, by command name, read from /proc.
// One /proc/<id>/stat (process or thread): its name, parent and CPU seconds (own time, plus its
// reaped children's when `withChildren`); undefined once it has ended.
function readStat(file, withChildren) {
  let stat;
  try {
    stat = fs.readFileSync(file, 'utf8');
  } catch {
    return undefined;
  }
  const command = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const counted = withChildren ? [11, 12, 13, 14] : [11, 12]; // utime stime cutime cstime
  const ticks = counted.reduce((sum, index) => sum + Number(fields[index]), 0);
  return { command, parent: Number(fields[1]), seconds: ticks / CLOCK_TICKS_PER_S };
}

function cpuByCommand(rootPid) {
  const table = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = readStat(`/proc/${entry}/stat`, true);
    if (stat) table.set(Number(entry), stat);
  }
  const result = {};
  const visit = (pid) => {
    const process = table.get(pid);
    if (!process) return;
    result[process.command] = (result[process.command] ?? 0) + process.seconds;
    for (const [child, entry] of table) if (entry.parent === pid) visit(child);
  };
  visit(rootPid);
  return result;
}

// CPU seconds of one process's threads by thread name (threads that ended are left out).
function cpuByThread(pid) {
  const result = {};
  let threads = [];
  try {
    threads = fs.readdirSync(`/proc/${pid}/task`);
  } catch {
    return result;
  }
  for (const thread of threads) {
    const stat = readStat(`/proc/${pid}/task/${thread}/stat`, false);
    if (stat) result[stat.command] = (result[stat.command] ?? 0) + stat.seconds;
  }
  return result;
}

const cpuTotal = (byCommand) => Object.values(byCommand).reduce((sum, seconds) => sum + seconds, 0);

function cpuDifference(later, earlier) {
  const result = {};
  for (const command of Object.keys(later)) result[command] = later[command] - (earlier[command] ?? 0);
  return result;
}

// --- the stand-in, the music, the display -------------------------------------------------------

async function startStandin(tmp) {
  const child = start('node', [STANDIN, '--dir', path.join(tmp, 'standin')], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const ready = await lineWatcher(child.stdout)('READY ', 30);
  if (ready === null) throw new Error('the stand-in service did not start');
  const ports = JSON.parse(ready);
  return { child, ...ports, proxyUrl: `http://127.0.0.1:${ports.proxy}` };
}

async function setStream(standin, music, burst) {
  const route = {
    file: music.file,
    bytesPerSecond: music.bytesPerSecond,
    burst,
    headers: { 'content-type': music.contentType },
  };
  const answer = await fetch(`http://127.0.0.1:${standin.control}/route`, {
    method: 'POST',
    body: JSON.stringify({ path: '/stream', route }),
  });
  if (!answer.ok) throw new Error(`stand-in route: ${answer.status} ${await answer.text()}`);
}

// Chords, a moving melody and a pink-noise beat: enough real content that the encoders and
// decoders do the work they do on music. Loud from the first sample, so that the first sound is
// the stream's first decoded audio.
const CHORD = 'pow(2,if(lt(mod(t,8),2),0,if(lt(mod(t,8),4),5,if(lt(mod(t,8),6),7,3)))/12)';
const MELODY = 'pow(2,floor(mod(t*4,8))/12)';
const voices = (root, lead) => `0.2*sin(2*PI*${root}*${CHORD}*t)+0.12*sin(2*PI*${lead}*${MELODY}*t)`;

async function makeMusic(tmp, seconds) {
  const wav = path.join(tmp, 'music.wav');
  await run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', `aevalsrc='${voices(220, 330)}|${voices(277, 440)}':s=44100:d=${seconds}`,
    '-f', 'lavfi', '-i', `anoisesrc=color=pink:amplitude=0.15:r=44100:d=${seconds}`,
    '-filter_complex',
    "[1]volume='if(lt(mod(t,0.5),0.06),1.5,0.3)':eval=frame,aformat=channel_layouts=stereo[beat];" +
      '[0][beat]amix=inputs=2:normalize=0',
    wav]);
  const music = {};
  for (const [name, format] of Object.entries(FORMATS)) {
    const file = path.join(tmp, `music.${name}`);
    await run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-i', wav, ...format.codec, file]);
    music[name] = { ...format, file, bytesPerSecond: await byteRate(file, format.frameSamples) };
  }
  return music;
}

// From the frames counted, not from the container's estimate (ADTS has no duration): paced any
// slower, a player would starve within the minute.
async function byteRate(file, frameSamples) {
  const probe = JSON.parse(await run('ffprobe', ['-v', 'error', '-select_streams', 'a', '-count_packets',
    '-show_entries', 'stream=nb_read_packets,sample_rate', '-of', 'json', file]));
  const stream = probe.streams[0];
  const duration = (Number(stream.nb_read_packets) * frameSamples) / Number(stream.sample_rate);
  return Math.round(fs.statSync(file).size / duration);
}

async function startDisplay() {
  const child = start('Xvfb', ['-displayfd', '3', '-screen', '0', '640x480x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const number = await lineWatcher(child.stdio[3])('', 15);
  if (number === null) throw new Error('Xvfb did not start');
  return { child, name: `:${number.trim()}` };
}

// --- capture --------------------------------------------------------------------------------------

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
    sound: async (timeoutSeconds) => {
      const at = await waitFor('SOUND ', timeoutSeconds);
      return at === null ? null : Number(at);
    },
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

// --- players --------------------------------------------------------------------------------------
// prepare() readies a player short of starting it and returns { processes, extra, helpers, go }:
// go() starts the stream, right after the caller took the start time; `processes` are measured,
// `extra` are reported beside them, `helpers` are only stopped with them.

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

function ourPlayer(program, display) {
  const environment = { ...process.env, DISPLAY: display.name };
  const xdotool = (args) => run('xdotool', args, { env: environment }, 30);
  return {
    name: 'ours',
    formats: ['mp3', 'aac'],
    prepare: async ({ standin, capture }) => {
      const child = start(program, [], {
        env: {
          ...withoutProxySettings(process.env),
          HOME: capture.home,
          SDL_AUDIODRIVER: 'alsa',
          DISPLAY: display.name,
          LIBGL_ALWAYS_SOFTWARE: '1',
          HTTPS_PROXY: standin.proxyUrl,
          https_proxy: standin.proxyUrl,
          SSL_CERT_FILE: standin.ca,
        },
        stdio: ['ignore', 'ignore', capture.log],
      });
      // A one-shot xdotool spends 15-60 ms starting before its key reaches the server; one
      // reading commands from its standard input delivers a key within about 2 ms of the write.
      const keys = start('xdotool', ['-'], { env: environment, stdio: ['pipe', 'ignore', capture.log] });
      const ready = {
        processes: { 'pellowin-radio': child },
        extra: { Xvfb: display.child },
        helpers: { keys },
        byThread: child,
      };
      try {
        const window = (await xdotool(['search', '--sync', '--all', '--onlyvisible', '--pid', String(child.pid),
          '--name', `^${WINDOW_TITLE}$`])).split('\n')[0];
        await sleep(1); // start-up settles: first frames drawn, first queue refresh answered
        await xdotool(['windowfocus', '--sync', window]);
        keys.stdin.write('key Up\n'); // keyboard navigation lands on the first widget, Play
        await sleep(0.3);
      } catch (error) {
        await stopPlayer(ready);
        throw error;
      }
      return { ...ready, go: async () => keys.stdin.write('key --delay 0 space\n') };
    },
  };
}

// Stops what prepare() started.
async function stopPlayer({ processes, helpers = {} }) {
  await Promise.all([...Object.values(processes), ...Object.values(helpers)].map(stop));
}

// --- measurements ---------------------------------------------------------------------------------

// Milliseconds from the start (key press, process start) to the first audible sample.
async function firstSound(player, context) {
  const capture = await startCapture(context.tmp, player.name);
  let ready = { processes: {} };
  try {
    ready = await player.prepare({ ...context, capture });
    const started = now();
    await ready.go();
    const sound = await capture.sound(SOUND_TIMEOUT_S);
    return sound === null ? { error: `no sound within ${SOUND_TIMEOUT_S} s` } : { ms: (sound - started) * 1000 };
  } catch (error) {
    return { error: error.message };
  } finally {
    await capture.end();
    await stopPlayer(ready);
  }
}

async function latencyPhase(players, context, runs, music) {
  const results = {};
  const failures = {};
  for (let runIndex = 1; runIndex <= runs; runIndex++) {
    for (const burst of BURSTS) {
      await setStream(context.standin, music, burst);
      for (const player of players) {
        if ((failures[player.name] ?? 0) >= FAILURES_BEFORE_DROP) continue;
        const result = await firstSound(player, context);
        const key = `${player.name}/${burst}`;
        (results[key] ??= []).push(result);
        failures[player.name] = result.error ? (failures[player.name] ?? 0) + 1 : 0;
        const shown = result.error ? `failed: ${result.error}` : `${result.ms.toFixed(0)} ms`;
        log(`  run ${runIndex}, burst ${burst}, ${player.name}: ${shown}`);
        if (failures[player.name] === FAILURES_BEFORE_DROP) {
          log(`  dropping ${player.name} after ${FAILURES_BEFORE_DROP} failures in a row`);
        }
      }
    }
  }
  return results;
}

// The capture's own delay from an SDL audio callback (a device set up like the program's) to
// the first audible tick.
async function deviceDelay(context) {
  const capture = await startCapture(context.tmp, 'sdl-probe');
  const probe = start('python3', [SDL_PROBE, String(OUR_DEVICE.rate), String(OUR_DEVICE.frames)], {
    env: peerEnvironment(capture.home),
    stdio: ['ignore', 'pipe', capture.log],
  });
  try {
    const audible = await lineWatcher(probe.stdout)('AUDIBLE ', SOUND_TIMEOUT_S);
    const sound = await capture.sound(SOUND_TIMEOUT_S);
    if (audible === null || sound === null) return { error: 'the SDL probe was not heard' };
    return { ms: (sound - Number(audible)) * 1000 };
  } finally {
    await capture.end();
    await stop(probe);
  }
}

async function deviceDelayPhase(context, runs) {
  const results = [];
  for (let runIndex = 1; runIndex <= runs; runIndex++) {
    const result = await deviceDelay(context);
    log(`  run ${runIndex}: ${result.error ?? `${result.ms.toFixed(0)} ms`}`);
    results.push(result);
  }
  return results;
}

// All players of the format at once: same stand-in, same stream, same machine load.
async function cpuPhase(players, context, seconds, music, formatName) {
  await setStream(context.standin, music, BURSTS[1]);
  const entries = [];
  for (const player of players.filter((candidate) => candidate.formats.includes(formatName))) {
    const capture = await startCapture(context.tmp, `${player.name}-${formatName}`);
    try {
      entries.push({ player, capture, ready: await player.prepare({ ...context, capture }) });
    } catch (error) {
      log(`  ${player.name}: ${error.message}`);
      await capture.end();
    }
  }
  const started = now();
  await Promise.all(entries.map(({ ready }) => ready.go()));
  const results = await Promise.all(entries.map((entry) => followPlayback(entry, seconds, started)));
  return Object.fromEntries(entries.map(({ player }, index) => [player.name, results[index]]));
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
      underrunSeconds: summary?.underrunSeconds ?? NaN,
    };
  } finally {
    await capture.end();
    await stopPlayer(ready);
  }
}

// --- report ---------------------------------------------------------------------------------------

function log(text) {
  process.stderr.write(`${text}\n`);
}

function table(rows) {
  const widths = rows[0].map((_, column) => Math.max(...rows.map((row) => String(row[column]).length)));
  return rows
    .map((row) => row.map((cell, column) => (column === 0 ? String(cell).padEnd(widths[column])
      : String(cell).padStart(widths[column]))).join('  '))
    .join('\n');
}

const ratio = (ours, peer) => (ours === undefined || peer === undefined || !peer ? '-' : (ours / peer).toFixed(2));
const shownMs = (value) => (value === undefined ? '-' : value.toFixed(0));

const successes = (results, name, burst) =>
  (results[`${name}/${burst}`] ?? []).filter((result) => !result.error).map((result) => result.ms);

function firstSoundMedian(results, name, burst) {
  const values = successes(results, name, burst);
  return values.length ? median(values) : undefined;
}

function latencyReport(results, players, runs) {
  const peers = players.filter((player) => player.name !== 'ours');
  const medianOf = (name, burst) => firstSoundMedian(results, name, burst);
  const spreadOf = (name, burst) => {
    const values = successes(results, name, burst);
    const failed = (results[`${name}/${burst}`] ?? []).length - values.length;
    const range = values.length ? `${Math.min(...values).toFixed(0)}-${Math.max(...values).toFixed(0)}` : '-';
    return failed ? `${range} (${failed} failed)` : range;
  };
  const rows = [['Play -> first sound, ms (median)', ...players.map((player) => player.name),
    ...peers.map((peer) => `ours/${peer.name}`)]];
  for (const burst of BURSTS) {
    rows.push([burst ? `${burst / 1024} KB burst` : 'no burst',
      ...players.map((player) => shownMs(medianOf(player.name, burst))),
      ...peers.map((peer) => ratio(medianOf('ours', burst), medianOf(peer.name, burst)))]);
  }
  for (const burst of BURSTS) {
    rows.push([`  range over ${runs} runs, ${burst ? 'burst' : 'no burst'}`,
      ...players.map((player) => spreadOf(player.name, burst)), ...peers.map(() => '')]);
  }
  return table(rows);
}

function cpuReport(resultsByFormat, seconds) {
  const rows = [[`CPU s while playing ${seconds} s (% of one core)`, 'ours', 'mpg123+curl', 'ffplay',
    'ours/mpg123+curl', 'ours/mpg123', 'ours/ffplay']];
  const notes = [];
  for (const [formatName, results] of Object.entries(resultsByFormat)) {
    const total = (name) => (results[name] && !results[name].error ? cpuTotal(results[name].playing) : undefined);
    const shown = (value) =>
      value === undefined ? '-' : `${value.toFixed(2)} (${((100 * value) / seconds).toFixed(1)}%)`;
    const mpg123Alone = results.mpg123?.playing?.mpg123;
    rows.push([FORMATS[formatName].label, shown(total('ours')), shown(total('mpg123')), shown(total('ffplay')),
      ratio(total('ours'), total('mpg123')), ratio(total('ours'), mpg123Alone),
      ratio(total('ours'), total('ffplay'))]);
    for (const [name, result] of Object.entries(results)) {
      if (result.error) {
        notes.push(`${FORMATS[formatName].label}, ${name}: ${result.error}`);
        continue;
      }
      const parts = Object.entries(result.playing).map(([command, value]) => `${command} ${value.toFixed(2)}`);
      const extra = Object.entries(result.extra)
        .map(([command, value]) => `; ${command} (its display server) ${value.toFixed(2)}`);
      const threads = Object.entries(result.threads).filter(([, value]) => value >= 0.005)
        .sort(([, a], [, b]) => b - a).map(([thread, value]) => `${thread} ${value.toFixed(2)}`);
      if (threads.length) extra.push(`; by thread name (unnamed threads carry the process's) ${threads.join(', ')}`);
      notes.push(`${FORMATS[formatName].label}, ${name}: ${parts.join(' + ')}${extra.join('')}; ` +
        `start-up to first sound ${result.startup.toFixed(2)} CPU s, first sound after ` +
        `${result.firstSoundMs.toFixed(0)} ms; underruns ${result.underrunSeconds.toFixed(3)} s`);
    }
  }
  return `${table(rows)}\n${notes.map((note) => `  ${note}`).join('\n')}`;
}

// A card spends one to two periods between SDL's callback and the speaker (the callback runs
// while the period before is still queued); whatever the capture takes beyond that is its own.
function captureExcessMs(deviceDelayMs) {
  const period = (1000 * OUR_DEVICE.frames) / OUR_DEVICE.rate;
  return { least: deviceDelayMs - 2 * period, most: deviceDelayMs - period };
}

function deviceDelayReport(results) {
  const values = results.filter((result) => !result.error).map((result) => result.ms);
  if (!values.length) return 'Capture delay of an SDL device like ours: not measured';
  const delay = median(values);
  const excess = captureExcessMs(delay);
  const period = (1000 * OUR_DEVICE.frames) / OUR_DEVICE.rate;
  return [
    `Capture delay of an SDL device like ours (${OUR_DEVICE.rate} Hz, ${OUR_DEVICE.frames} frames), ` +
      `audio callback -> first audible tick: median ${delay.toFixed(0)} ms ` +
      `(${Math.min(...values).toFixed(0)}-${Math.max(...values).toFixed(0)}).`,
    `  A card takes one to two periods (${period.toFixed(0)}-${(2 * period).toFixed(0)} ms) on that path, ` +
      `so ours' first-sound figures carry about ${excess.least.toFixed(0)}-${excess.most.toFixed(0)} ms ` +
      'that a card would not.',
  ].join('\n');
}

function goalsReport(latency, cpu, deviceDelays) {
  const verdict = (ours, limit) => (ours === undefined || limit === undefined ? 'not measured'
    : ours <= limit ? 'met' : 'not met');
  const oursCpu = cpu.mp3.ours && !cpu.mp3.ours.error ? cpuTotal(cpu.mp3.ours.playing) : undefined;
  const mpg123Cpu = cpu.mp3.mpg123?.playing?.mpg123;
  const lines = [
    ['first sound without burst no later than mpg123', firstSoundMedian(latency, 'ours', 0),
      firstSoundMedian(latency, 'mpg123', 0), 'ms'],
    ['first sound with 64 KB burst within 150 ms', firstSoundMedian(latency, 'ours', BURSTS[1]), 150, 'ms'],
    ['CPU on MP3 at or below mpg123 alone (curl not counted)', oursCpu, mpg123Cpu, 'CPU s'],
  ];
  const delays = deviceDelays.filter((result) => !result.error).map((result) => result.ms);
  const onCard = (ours) => {
    if (ours === undefined || !delays.length) return '';
    const excess = captureExcessMs(median(delays));
    return `; on a card about ${(ours - excess.most).toFixed(0)}-${(ours - excess.least).toFixed(0)} ms`;
  };
  return ['Goals (figures as captured):', ...lines.map(([goal, ours, limit, unit]) => {
    const figures = ours === undefined || limit === undefined ? ''
      : ` (${ours.toFixed(unit === 'ms' ? 0 : 2)} against ${limit.toFixed(unit === 'ms' ? 0 : 2)} ${unit}` +
        `${unit === 'ms' ? onCard(ours) : ''})`;
    return `  ${goal}: ${verdict(ours, limit)}${figures}`;
  })].join('\n');
}

// --- main -----------------------------------------------------------------------------------------

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'pellowin-bench-'));
  try {
    log(`bench: work directory ${tmp}; load average ${os.loadavg().map((load) => load.toFixed(2)).join(' ')}`);
    const music = await makeMusic(tmp, options.seconds + 20);
    const standin = await startStandin(tmp);
    const ours = [];
    let display;
    if (fs.existsSync(options.program)) {
      display = await startDisplay();
      ours.push(ourPlayer(options.program, display));
    } else {
      log(`bench: ${options.program} not built; measuring the peers alone`);
    }
    const context = { tmp, standin };

    log(`bench: first sound, ${options.runs} runs (MP3 at ${music.mp3.bytesPerSecond} B/s)`);
    const latencyPlayers = [...ours, mpg123Player(MPG123_FIRST_SOUND_OPTIONS), ffplayPlayer()];
    const latency = await latencyPhase(latencyPlayers, context, options.runs, music.mp3);
    log('bench: capture delay of an SDL device like ours');
    const deviceDelays = ours.length ? await deviceDelayPhase(context, options.runs) : [];
    const cpu = {};
    const cpuPlayers = [...ours, mpg123Player(''), ffplayPlayer()];
    for (const formatName of Object.keys(FORMATS)) {
      const { label } = FORMATS[formatName];
      log(`bench: CPU, ${label} at ${music[formatName].bytesPerSecond} B/s, ${options.seconds} s`);
      cpu[formatName] = await cpuPhase(cpuPlayers, context, options.seconds, music[formatName], formatName);
    }
    log(`bench: load average ${os.loadavg().map((load) => load.toFixed(2)).join(' ')}`);

    process.stdout.write(`\n${latencyReport(latency, latencyPlayers, options.runs)}\n`);
    if (ours.length) process.stdout.write(`${deviceDelayReport(deviceDelays)}\n`);
    process.stdout.write('\n');
    process.stdout.write(`${cpuReport(cpu, options.seconds)}\n`);
    process.stdout.write('  (mpg123+curl: curl fetches the stream through the proxy and pipes it to mpg123; ' +
      'both are counted)\n');
    if (ours.length) process.stdout.write(`\n${goalsReport(latency, cpu, deviceDelays)}\n`);
    await stop(standin.child);
    if (display) await stop(display.child);
  } finally {
    if (options.keep) log(`bench: kept ${tmp}`);
    else fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main().catch((error) => {
  log(`bench: ${error.stack ?? error}`);
  process.exit(1);
});
