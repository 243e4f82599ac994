'use strict';
// Starting, stopping and running processes and reading their output by lines. Every process
// that `start` starts is killed when the benchmark ends, however it ends.

const { spawn } = require('node:child_process');
const readline = require('node:readline');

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

module.exports = { start, stop, run, lineWatcher };
