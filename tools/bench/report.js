'use strict';
// The tables of the measurements: first sound and stop, the reference writer, CPU, idle.

const { median } = require('./common');
const { cpuTotal } = require('./sampling');
const { OUR_DEVICE } = require('./device');
const { BURSTS } = require('./standin');
const { FORMATS } = require('./music');
const { successes, firstSoundMedian, stopTimes } = require('./latency_phase');

function table(rows) {
  const widths = rows[0].map((_, column) => Math.max(...rows.map((row) => String(row[column]).length)));
  return rows
    .map((row) => row.map((cell, column) => (column === 0 ? String(cell).padEnd(widths[column])
      : String(cell).padStart(widths[column]))).join('  '))
    .join('\n');
}

const ratio = (ours, peer) => (ours === undefined || peer === undefined || !peer ? '-' : (ours / peer).toFixed(2));
const shownMs = (value) => (value === undefined ? '-' : value.toFixed(0));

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

module.exports = { table, latencyReport, cpuReport, referenceReport, idleReport };
