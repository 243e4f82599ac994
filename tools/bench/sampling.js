'use strict';
// CPU time, wake-ups and resident memory of processes and their threads, read from /proc.

const fs = require('node:fs');

const CLOCK_TICKS_PER_S = 100; // USER_HZ: what /proc/<pid>/stat counts in on Linux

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

module.exports = {
  cpuByCommand, cpuByThread, runTimeByThread, contextSwitches, residentMb, cpuTotal, cpuDifference,
};
