#!/usr/bin/env node
'use strict';
// Side-by-side benchmark: pellowin-radio, mpg123 and ffplay on the same stand-in stream, each
// playing into its own FIFO-backed ALSA device, and the program's idle window beside a plain ALSA
// writer and a bare ImGui window; ends with the performance goals, each PASS or FAIL. This file is
// the driver: it reads the command line, runs the phases in their order and prints the report;
// the parts are the modules of this folder, listed in README.md.
//
//   node tools/bench/bench.js [--quick] [--seconds N] [--runs N] [--cpu-rounds N] [--program PATH] [--keep]

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { log } = require('./common');
const { parseArguments, missingParts } = require('./command_line');
const { stop } = require('./processes');
const { startStandin } = require('./standin');
const { makeMusic } = require('./music');
const { startDisplay } = require('./display');
const { MPG123_FIRST_SOUND_OPTIONS, mpg123Player, ffplayPlayer } = require('./peers');
const { ourPlayer } = require('./ours');
const { latencyPhase, referencePhase, referenceCycles } = require('./latency_phase');
const { cpuRound } = require('./cpu_phase');
const { idlePhase } = require('./idle_phase');
const { table, latencyReport, cpuReport, referenceReport, idleReport } = require('./report');
const { goalFigures, goalRows, brokenParts } = require('./goals');

const loadAverage = () => os.loadavg().map((load) => load.toFixed(2)).join(' ');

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
