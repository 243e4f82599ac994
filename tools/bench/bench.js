#!/usr/bin/env node
'use strict';
// Side-by-side benchmark: pellowin-radio, mpg123 and ffplay on the same stand-in stream, each
// playing into its own FIFO-backed ALSA device, and the program's idle window beside a plain ALSA
// writer and a bare ImGui window; ends with the performance goals, each PASS or FAIL. See
// README.md in this folder.
//
//   node tools/bench/bench.js [--quick] [--seconds N] [--runs N] [--cpu-rounds N] [--program PATH] [--keep]

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const REPO = path.resolve(__dirname, '../..');
const STANDIN = path.join(REPO, 'tools/standin/server.js');
const CAPTURE = path.join(__dirname, 'capture.py');
const SDL_PROBE = path.join(__dirname, 'sdl_probe.py');
const PEER_WINDOW = path.join(REPO, 'build/tools/bench/bench_peer_window');
const PEER_WINDOW_TITLE = 'Bench peer window';
// The program's output device on the capture card, as it opens it: the card's own rate and the
// frames per callback (SDL's `samples`) that its buffer rule gives there. SDL's ALSA backend makes
// the device buffer two such periods. The reference writer and the plain ALSA peer are set up
// from this alone, so a change of the program's period is a change of `frames` here.
const OUR_DEVICE = { rate: 48000, frames: 2048 };
// A press lands at a random moment of the device's period, as the reference writer's starts and
// stops do: a device fed a period at a time takes new sound at its next callback, so a press at a
// fixed delay after the program's start would always meet the same part of the period and move
// ours' medians off the floors' by up to a period either way.
const randomPhaseS = () => (Math.random() * OUR_DEVICE.frames) / OUR_DEVICE.rate;
// The goals, each a limit on a figure measured beside its peer in the same run.
const LIMITS = {
  mp3CpuRatio: 0.8, // ours / (mpg123 + curl), both on the MP3
  aacCpuRatio: 1.0, // ours on the AAC / (mpg123 + curl) on the MP3
  idleCpuRatio: 1.2, // ours / (plain ALSA writer + bare window)
  residentMarginMb: 20, // ours - bare window
  latencyMarginMs: 10, // ours - the reference writer's floor
};
const STREAM_URL = 'https://radio.pellowin.net/stream';
const WINDOW_TITLE = 'Pellowin Radio';
const BURSTS = [0, 65536];
const SOUND_TIMEOUT_S = 15;
const PLAY_BEFORE_STOP_S = 3;
// Ours is pressed Play and Stop this many times in each first-sound run: every press is a sample
// of a wait spread over the device's period (up to 43 ms), and medians of few such samples move
// by more than the latency margins. The presses after the first play for a shorter time and
// start once the stopped stream has been silent for a while.
const OUR_PRESSES_PER_RUN = 4;
const PLAY_AGAIN_BEFORE_STOP_S = 1;
const PAUSE_BEFORE_PLAY_AGAIN_S = 0.5;
const QUIET_TIMEOUT_S = 5;
const IDLE_SETTLE_S = 3; // start-up (first frames, first queue refresh) is not idle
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
const QUICK = { seconds: 10, runs: 1, cpuRounds: 1 };
const TOOLS = ['python3', 'ffmpeg', 'ffprobe', 'ffplay', 'mpg123', 'curl', 'Xvfb', 'xdotool', 'aplay'];
const USAGE = 'usage: bench.js [--quick] [--seconds N] [--runs N] [--cpu-rounds N] [--program PATH] [--keep]';

// CLOCK_MONOTONIC, the clock that capture.py stamps with.
const now = () => Number(process.hrtime.bigint()) / 1e9;
const sleep = (seconds) => new Promise((resolve) => setTimeout(resolve, Math.max(seconds, 0) * 1000));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// --quick sets the defaults of --seconds, --runs and --cpu-rounds; any given as well wins. One CPU
// phase moves by a fifth between runs on a shared machine, so a full run takes the median of three.
function parseArguments(args) {
  const options = { program: path.join(REPO, 'build/pellowin-radio'), keep: false };
  let defaults = { seconds: 60, runs: 5, cpuRounds: 3 };
  for (let i = 0; i < args.length; i++) {
    const value = args[i + 1];
    if (args[i] === '--keep') options.keep = true;
    else if (args[i] === '--quick') defaults = QUICK;
    else if (args[i] === '--program' && value) options.program = path.resolve(args[++i]);
    else if ((args[i] === '--seconds' || args[i] === '--runs') && Number(value) >= 1) {
      options[args[i].slice(2)] = Number(args[++i]);
    } else if (args[i] === '--cpu-rounds' && Number.isInteger(Number(value)) && Number(value) >= 1) {
      options.cpuRounds = Number(args[++i]);
    } else {
      process.stderr.write(`bench: unexpected argument ${args[i]}\n${USAGE}\n`);
      process.exit(2);
    }
  }
  return { ...defaults, ...options };
}

function onPath(command) {
  return (process.env.PATH ?? '').split(':').some((folder) => {
    try {
      fs.accessSync(path.join(folder, command), fs.constants.X_OK);
      return true;
    } catch {
      return false;
    }
  });
}

// Everything the run needs; what is missing breaks the benchmark, not a goal.
function missingParts(options) {
  const missing = TOOLS.filter((command) => !onPath(command));
  const build = 'cmake --build build -j2 --target pellowin-radio bench_peer_window';
  for (const file of [options.program, PEER_WINDOW]) if (!fs.existsSync(file)) missing.push(`${file} (${build})`);
  return missing;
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

// Waits for a line starting with a prefix whose rest `accept`s, also for lines that came before
// the wait began; `all(prefix)` gives the rests of every such line so far.
function lineWatcher(stream) {
  const lines = [];
  const waiters = new Set();
  const reader = readline.createInterface({ input: stream });
  reader.on('line', (line) => {
    lines.push(line);
    waiters.forEach((waiter) => waiter());
  });
  reader.on('close', () => waiters.forEach((waiter) => waiter(true)));
  const waitFor = (prefix, timeoutSeconds, accept = () => true) =>
    new Promise((resolve) => {
      const finish = (value) => {
        waiters.delete(check);
        clearTimeout(timer);
        resolve(value);
      };
      const check = (closed) => {
        const line = lines.find((candidate) => candidate.startsWith(prefix) &&
          accept(candidate.slice(prefix.length)));
        if (line !== undefined) finish(line.slice(prefix.length));
        else if (closed) finish(null);
      };
      const timer = setTimeout(() => finish(null), timeoutSeconds * 1000);
      waiters.add(check);
      check(reader.closed);
    });
  waitFor.all = (prefix) => lines.filter((line) => line.startsWith(prefix)).map((line) => line.slice(prefix.length));
  return waitFor;
}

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

// CPU seconds (user + system, all threads, reaped children included) of a process and all its
// descendants, by command name, read from /proc.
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

function threadsOf(pid) {
  try {
    return fs.readdirSync(`/proc/${pid}/task`);
  } catch {
    return [];
  }
}

// CPU seconds of one process's threads by thread name (threads that ended are left out).
function cpuByThread(pid) {
  const result = {};
  for (const thread of threadsOf(pid)) {
    const stat = readStat(`/proc/${pid}/task/${thread}/stat`, false);
    if (stat) result[stat.command] = (result[stat.command] ?? 0) + stat.seconds;
  }
  return result;
}

// Seconds on a CPU of one process's threads by thread name, to the nanosecond (schedstat): an
// idle process uses a few milliseconds a second, where /proc/<pid>/stat counts in 10 ms ticks.
// Threads that ended are left out.
function runTimeByThread(pid) {
  const result = {};
  for (const thread of threadsOf(pid)) {
    try {
      const name = fs.readFileSync(`/proc/${pid}/task/${thread}/comm`, 'utf8').trim();
      const nanoseconds = Number(fs.readFileSync(`/proc/${pid}/task/${thread}/schedstat`, 'utf8').split(' ')[0]);
      result[name] = (result[name] ?? 0) + nanoseconds / 1e9;
    } catch {
      // the thread ended meanwhile
    }
  }
  return result;
}

// Voluntary and involuntary context switches of one process's threads: each is a wake-up or a
// preemption (threads that ended are left out).
function contextSwitches(pid) {
  let total = 0;
  for (const thread of threadsOf(pid)) {
    let status = '';
    try {
      status = fs.readFileSync(`/proc/${pid}/task/${thread}/status`, 'utf8');
    } catch {
      continue; // the thread ended meanwhile
    }
    for (const match of status.matchAll(/^(?:non)?voluntary_ctxt_switches:\s+(\d+)$/gm)) total += Number(match[1]);
  }
  return total;
}

function residentMb(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    return Number(/^VmRSS:\s+(\d+) kB$/m.exec(status)?.[1] ?? NaN) / 1024;
  } catch {
    return NaN;
  }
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

// --- players --------------------------------------------------------------------------------------
// prepare() readies a player short of starting it and returns { processes, extra, helpers, go }
// and, for a player that can be told to stop, stop: go() starts the stream, right after the
// caller took the start time, stop() stops it the same way; `processes` are measured, `extra`
// are reported beside them, `helpers` are only stopped with them.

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

const xdotool = (display, args) => run('xdotool', args, { env: { ...process.env, DISPLAY: display.name } }, 30);

// The id of the window that process `pid` shows with this title, once it is shown.
async function windowOf(display, pid, title) {
  const found = await xdotool(display, ['search', '--sync', '--all', '--onlyvisible', '--pid', String(pid),
    '--name', `^${title}$`]);
  return found.split('\n')[0];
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

// Stops what prepare() started.
async function stopPlayer({ processes, helpers = {} }) {
  await Promise.all([...Object.values(processes), ...Object.values(helpers)].map(stop));
}

// --- measurements ---------------------------------------------------------------------------------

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

// Ours' Stop -> last sound, from the runs of every burst setting.
const stopTimes = (results) => BURSTS.flatMap((burst) => results[`ours/${burst}`] ?? [])
  .filter((result) => result.stopMs !== undefined).map((result) => result.stopMs);

const rangeOf = (values) => (values.length ? `${Math.min(...values).toFixed(0)}-${Math.max(...values).toFixed(0)}` : '-');

function latencyReport(results, players) {
  const peers = players.filter((player) => player.name !== 'ours');
  const medianOf = (name, burst) => firstSoundMedian(results, name, burst);
  const spreadOf = (name, burst) => {
    const values = successes(results, name, burst);
    const failed = (results[`${name}/${burst}`] ?? []).length - values.length;
    return `${rangeOf(values)} of ${values.length}${failed ? ` (${failed} failed)` : ''}`;
  };
  const rows = [['Play -> first sound, ms (median)', ...players.map((player) => player.name),
    ...peers.map((peer) => `ours/${peer.name}`)]];
  for (const burst of BURSTS) {
    rows.push([burst ? `${burst / 1024} KB burst` : 'no burst',
      ...players.map((player) => shownMs(medianOf(player.name, burst))),
      ...peers.map((peer) => ratio(medianOf('ours', burst), medianOf(peer.name, burst)))]);
  }
  for (const burst of BURSTS) {
    rows.push([`  range of the starts, ${burst ? 'burst' : 'no burst'}`,
      ...players.map((player) => spreadOf(player.name, burst)), ...peers.map(() => '')]);
  }
  const stops = stopTimes(results);
  const others = Array(players.length - 1 + peers.length).fill('-');
  rows.push([`Stop -> last sound, ms (median)`, shownMs(stops.length ? median(stops) : undefined), ...others]);
  rows.push([`  range of the stops`, `${rangeOf(stops)} of ${stops.length}`, ...others]);
  return table(rows);
}

// One format's row of the CPU table.
function cpuRow(label, results, seconds) {
  const total = (name) => (results[name] && !results[name].error ? cpuTotal(results[name].playing) : undefined);
  const shown = (value) =>
    value === undefined ? '-' : `${value.toFixed(2)} (${((100 * value) / seconds).toFixed(1)}%)`;
  const mpg123Alone = results.mpg123?.playing?.mpg123;
  return [label, shown(total('ours')), shown(total('mpg123')), shown(total('ffplay')),
    ratio(total('ours'), total('mpg123')), ratio(total('ours'), mpg123Alone), ratio(total('ours'), total('ffplay'))];
}

// What one player's row hides: its processes, ours' threads and display server, start-up, underruns.
function cpuNote(label, name, result) {
  if (result.error) return `${label}, ${name}: ${result.error}`;
  const parts = Object.entries(result.playing).map(([command, value]) => `${command} ${value.toFixed(2)}`);
  const extra = Object.entries(result.extra)
    .map(([command, value]) => `; ${command} (its display server) ${value.toFixed(2)}`);
  const threads = Object.entries(result.threads).filter(([, value]) => value >= 0.005)
    .sort(([, a], [, b]) => b - a).map(([thread, value]) => `${thread} ${value.toFixed(2)}`);
  if (threads.length) extra.push(`; by thread name (unnamed threads carry the process's) ${threads.join(', ')}`);
  if (result.residentMb !== undefined) extra.push(`; resident at the end ${result.residentMb.toFixed(1)} MB`);
  return `${label}, ${name}: ${parts.join(' + ')}${extra.join('')}; ` +
    `start-up to first sound ${result.startup.toFixed(2)} CPU s, first sound after ` +
    `${result.firstSoundMs.toFixed(0)} ms; underruns ${result.underrunSeconds.toFixed(3)} s`;
}

// A row per format and round, a format's rounds together so that their spread shows at a glance;
// the notes follow in the rows' order. One round reads as the format alone.
function cpuReport(rounds, seconds) {
  const rows = [[`CPU s while playing ${seconds} s (% of one core)`, 'ours', 'mpg123+curl', 'ffplay',
    'ours/mpg123+curl', 'ours/mpg123', 'ours/ffplay']];
  const notes = [];
  for (const formatName of Object.keys(FORMATS)) {
    rounds.forEach((round, index) => {
      const label = rounds.length > 1 ? `${FORMATS[formatName].label}, round ${index + 1}` : FORMATS[formatName].label;
      rows.push(cpuRow(label, round[formatName], seconds));
      for (const [name, result] of Object.entries(round[formatName])) notes.push(cpuNote(label, name, result));
    });
  }
  return `${table(rows)}\n${notes.map((note) => `  ${note}`).join('\n')}`;
}

// A card spends one to two periods between SDL's callback and the speaker (the callback runs
// while the period before is still queued); whatever the capture takes beyond that is its own.
function captureExcessMs(callbackDelayMs) {
  const period = (1000 * OUR_DEVICE.frames) / OUR_DEVICE.rate;
  return { least: callbackDelayMs - 2 * period, most: callbackDelayMs - period };
}

const medianOrUndefined = (values) => (values?.length ? median(values) : undefined);

function referenceReport(reference) {
  const device = `${OUR_DEVICE.rate} Hz, ${OUR_DEVICE.frames}-frame periods, a ${2 * OUR_DEVICE.frames}-frame buffer`;
  if (reference.error) return `Reference writer (SDL, ${device}): ${reference.error}`;
  const line = (what, values) => `  ${what}: median ${median(values).toFixed(0)} ms (${rangeOf(values)})`;
  const period = (1000 * OUR_DEVICE.frames) / OUR_DEVICE.rate;
  const excess = captureExcessMs(median(reference.callback));
  return [
    `Reference writer (SDL, ${device}), ${reference.start.length} starts and stops of the stream's decoded audio:`,
    line('sound wanted -> first audible sample (the floor of Play -> first sound)', reference.start),
    line('silence wanted -> last audible sample (the floor of Stop -> last sound)', reference.stop),
    line('audio callback -> first audible sample', reference.callback),
    line('first silent audio callback -> last audible sample', reference.silentCallback),
    `  A card takes one to two periods (${period.toFixed(0)}-${(2 * period).toFixed(0)} ms) from the callback, ` +
      `so this capture adds about ${excess.least.toFixed(0)}-${excess.most.toFixed(0)} ms to every SDL player.`,
  ].join('\n');
}

function idleReport(idle) {
  if (idle.error) return `Idle: ${idle.error}`;
  const { figures } = idle;
  const rows = [[`Idle, window open, nothing playing, ${idle.seconds.toFixed(0)} s`, '% of a core', 'wakeups/s', 'RSS MB']];
  const described = { ours: 'ours', aplay: 'aplay of silence', 'bare window': 'bare SDL + ImGui window' };
  for (const [name, figure] of Object.entries(figures)) {
    rows.push([described[name], figure.cpuPercent.toFixed(2), figure.wakeupsPerSecond.toFixed(1),
      figure.residentMb.toFixed(1)]);
  }
  const threads = Object.entries(figures.ours.threads).filter(([, value]) => value >= 0.005)
    .sort(([, a], [, b]) => b - a).map(([thread, value]) => `${thread} ${((100 * value) / idle.seconds).toFixed(2)}`);
  return `${table(rows)}\n  ours by thread name, % of a core: ${threads.join(', ') || 'none measurable'}` +
    `\n  Xvfb (the display server of both windows): ${idle.xvfbPercent.toFixed(2)} % of a core` +
    `\n  wakeups: voluntary + involuntary context switches of all threads`;
}

// The figures the goals compare, each undefined when it was not measured; the CPU ones per round,
// each round's ours beside the same round's mpg123+curl on the MP3.
function goalFigures(latency, reference, cpu, idle) {
  const playing = (round, format, name) => (round[format][name] && !round[format][name].error
    ? round[format][name] : undefined);
  const cpuOf = (round, format, name) => playing(round, format, name) && cpuTotal(playing(round, format, name).playing);
  const idleOf = (name) => (idle.error ? undefined : idle.figures[name]);
  const playingResident = cpu.flatMap((round) =>
    ['mp3', 'aac'].map((format) => playing(round, format, 'ours')?.residentMb));
  return {
    mp3Cpu: cpu.map((round) => ({ ours: cpuOf(round, 'mp3', 'ours'), peer: cpuOf(round, 'mp3', 'mpg123') })),
    aacCpu: cpu.map((round) => ({ ours: cpuOf(round, 'aac', 'ours'), peer: cpuOf(round, 'mp3', 'mpg123') })),
    idle: idleOf('ours'),
    aplay: idleOf('aplay'),
    window: idleOf('bare window'),
    playingResidentMb: playingResident.includes(undefined) ? undefined : Math.max(...playingResident),
    firstSoundMs: firstSoundMedian(latency, 'ours', BURSTS[1]),
    stopMs: medianOrUndefined(stopTimes(latency)),
    startFloorMs: medianOrUndefined(reference.start),
    stopFloorMs: medianOrUndefined(reference.stop),
  };
}

// One row: goal, figure, limit, result; `value` and `limit` are undefined when not measured.
function goalRow(goal, value, limit, figure, limitText) {
  const measured = value !== undefined && limit !== undefined && !Number.isNaN(value) && !Number.isNaN(limit);
  return [goal, measured ? figure : 'not measured', limitText, measured ? (value <= limit ? 'PASS' : 'FAIL') : '-'];
}

// The rounds whose ratios make the median: the middle one, or the middle two of an even count; in
// the order they ran, as the ratios beside them are listed.
function middleRounds(ratios) {
  const order = ratios.map((value, index) => [value, index]).filter(([value]) => value !== undefined)
    .sort(([a], [b]) => a - b).map(([, index]) => index);
  const middle = order.length >> 1;
  return (order.length % 2 ? [order[middle]] : order.slice(middle - 1, middle + 1)).sort((a, b) => a - b);
}

// The median of the rounds' ratios against the limit: one round moves by a fifth with the load,
// and a round's own ratio is the fair one, its players having shared that load. The ratios are
// listed in the order the rounds ran, a round that failed as '-'.
function cpuGoalRow(goal, rounds, limit) {
  const ratios = rounds.map(({ ours, peer }) => (ours === undefined || !peer ? undefined : ours / peer));
  const measured = ratios.filter((value) => value !== undefined);
  const value = measured.length ? median(measured) : undefined;
  const seconds = (picked, side) => picked.map((index) => rounds[index][side].toFixed(2)).join(', ');
  let figure = `${value?.toFixed(2)}x (${rounds[0]?.ours?.toFixed(2)} / ${rounds[0]?.peer?.toFixed(2)} CPU s)`;
  if (rounds.length > 1 && value !== undefined) {
    const picked = middleRounds(ratios);
    const which = picked.length > 1 ? 'the two middle rounds' : 'the median round';
    figure = `${value.toFixed(2)}x (median of ${ratios.map((ratio) => ratio?.toFixed(2) ?? '-').join(', ')}; ` +
      `ours ${seconds(picked, 'ours')} / peer ${seconds(picked, 'peer')} CPU s in ${which})`;
  }
  return goalRow(goal, value, limit, figure, `<= ${limit.toFixed(2)}x`);
}

function residentGoalRow(goal, ours, window) {
  const margin = LIMITS.residentMarginMb;
  return goalRow(goal, ours - window, margin, `${(ours - window).toFixed(1)} MB more (${ours?.toFixed(1)} ` +
    `against ${window?.toFixed(1)})`, `<= ${margin} MB more`);
}

function latencyGoalRow(goal, ours, floor) {
  const margin = LIMITS.latencyMarginMs;
  return goalRow(goal, ours, floor === undefined ? undefined : floor + margin, `${ours?.toFixed(0)} ms`,
    floor === undefined ? `<= floor + ${margin} ms` : `<= ${(floor + margin).toFixed(0)} ms (floor ${floor.toFixed(0)} + ${margin})`);
}

function goalRows(figures) {
  const { idle, aplay, window } = figures;
  const peersCpu = aplay && window ? aplay.cpuPercent + window.cpuPercent : undefined;
  const idleRatio = idle && peersCpu ? idle.cpuPercent / peersCpu : undefined;
  return [
    cpuGoalRow('CPU playing MP3 / mpg123+curl', figures.mp3Cpu, LIMITS.mp3CpuRatio),
    cpuGoalRow('CPU playing AAC / mpg123+curl on the MP3', figures.aacCpu, LIMITS.aacCpuRatio),
    goalRow('CPU idle / (aplay + bare window)', idleRatio, LIMITS.idleCpuRatio,
      `${idleRatio?.toFixed(2)}x (${idle?.cpuPercent.toFixed(2)} / (${aplay?.cpuPercent.toFixed(2)} + ` +
        `${window?.cpuPercent.toFixed(2)}) % of a core)`, `<= ${LIMITS.idleCpuRatio.toFixed(2)}x`),
    residentGoalRow('RSS idle - bare window', idle?.residentMb, window?.residentMb),
    residentGoalRow('RSS playing - bare window', figures.playingResidentMb, window?.residentMb),
    latencyGoalRow('Play -> first sound, 64 KB burst', figures.firstSoundMs, figures.startFloorMs),
    latencyGoalRow('Stop -> last sound', figures.stopMs, figures.stopFloorMs),
  ];
}

// Why the benchmark broke, if it did: a player that never played, a side that was not measured.
function brokenParts(latency, players, cpu, rows) {
  const broken = [];
  for (const player of players) {
    for (const burst of BURSTS) {
      if (!successes(latency, player.name, burst).length) broken.push(`${player.name} never played (burst ${burst})`);
    }
  }
  cpu.forEach((round, index) => {
    const which = cpu.length > 1 ? ` (round ${index + 1})` : '';
    for (const [formatName, results] of Object.entries(round)) {
      for (const [name, result] of Object.entries(results)) {
        if (result.error) broken.push(`${name} on the ${FORMATS[formatName].label}${which}: ${result.error}`);
      }
    }
  });
  for (const [goal, figure] of rows) if (figure === 'not measured') broken.push(`${goal}: not measured`);
  return broken;
}

// --- main -----------------------------------------------------------------------------------------

const loadAverage = () => os.loadavg().map((load) => load.toFixed(2)).join(' ');
// As many starts as ours has stops, and at least six, so that even one run's floor is a median
// over the period's phases.
const referenceCycles = (runs) => Math.max(6, runs * BURSTS.length * OUR_PRESSES_PER_RUN);

async function measure(options, context, music) {
  log(`bench: first sound and stop, ${options.runs} runs (MP3 at ${music.mp3.bytesPerSecond} B/s)`);
  const latencyPlayers = [ourPlayer(options.program), mpg123Player(MPG123_FIRST_SOUND_OPTIONS), ffplayPlayer()];
  const latency = await latencyPhase(latencyPlayers, context, options.runs, music.mp3);
  log('bench: the reference writer (an SDL device with our buffer)');
  const reference = await referencePhase(context, referenceCycles(options.runs), music.mp3);
  log(`  ${reference.error ?? 'done'}`);
  // One entry per round, each { mp3, aac }: one round's ratio moves by a fifth with the load.
  const cpu = [];
  const cpuPlayers = [ourPlayer(options.program), mpg123Player(''), ffplayPlayer()];
  for (let round = 1; round <= options.cpuRounds; round++) {
    cpu.push(await cpuRound(cpuPlayers, context, options, music, round));
  }
  log(`bench: idle, ${options.seconds} s`);
  const idle = await idlePhase(context, options.seconds);
  log(`  ${idle.error ?? 'done'}`);
  return { latencyPlayers, latency, reference, cpu, idle };
}

// Prints every table and the goals; returns why the benchmark broke (empty if it ran).
function report(options, { latencyPlayers, latency, reference, cpu, idle }, loadAtStart) {
  const rows = goalRows(goalFigures(latency, reference, cpu, idle));
  const write = (text) => process.stdout.write(`${text}\n`);
  write(`\nload average at start ${loadAtStart}, at end ${loadAverage()}\n`);
  write(latencyReport(latency, latencyPlayers));
  write(`\n${referenceReport(reference)}`);
  write(`\n${cpuReport(cpu, options.seconds)}`);
  write('  (mpg123+curl: curl fetches the stream through the proxy and pipes it to mpg123; both are counted)');
  write(`\n${idleReport(idle)}`);
  write(`\n${table([['Goals', 'figure', 'limit', 'result'], ...rows])}`);
  return brokenParts(latency, latencyPlayers, cpu, rows);
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const missing = missingParts(options);
  if (missing.length) {
    log(`bench: missing ${missing.join(', ')}`);
    process.exit(1);
  }
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'pellowin-bench-'));
  try {
    const loadAtStart = loadAverage();
    log(`bench: work directory ${tmp}; load average ${loadAtStart}`);
    const music = await makeMusic(tmp, options.seconds + 20);
    const standin = await startStandin(tmp);
    const display = await startDisplay();
    const context = { tmp, standin, display, program: options.program };
    const broken = report(options, await measure(options, context, music), loadAtStart);
    await stop(standin.child);
    await stop(display.child);
    if (broken.length) {
      log(`bench: the benchmark broke: ${broken.join('; ')}`);
      process.exitCode = 1;
    }
  } finally {
    if (options.keep) log(`bench: kept ${tmp}`);
    else fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main().catch((error) => {
  log(`bench: ${error.stack ?? error}`);
  process.exit(1);
});
