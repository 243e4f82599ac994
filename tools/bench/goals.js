'use strict';
// The performance goals: each figure against its limit, PASS or FAIL, and why a run broke.

const { median, medianOrUndefined } = require('./common');
const { cpuTotal } = require('./sampling');
const { BURSTS } = require('./standin');
const { FORMATS } = require('./music');
const { successes, firstSoundMedian, stopTimes } = require('./latency_phase');

// The goals, each a limit on a figure measured beside its peer in the same run.
const LIMITS = {
  mp3CpuRatio: 0.8, // ours / (mpg123 + curl), both on the MP3
  aacCpuRatio: 1.0, // ours on the AAC / (mpg123 + curl) on the MP3
  idleCpuRatio: 1.2, // ours / (plain ALSA writer + bare window)
  residentMarginMb: 20, // ours - bare window
  latencyMarginMs: 10, // ours - the reference writer's floor
};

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

module.exports = { goalFigures, goalRows, brokenParts };
