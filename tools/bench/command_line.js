'use strict';
// The command line: the options, their defaults, and the tools and builds a run needs.

const fs = require('node:fs');
const path = require('node:path');
const { REPO } = require('./common');
const { PEER_WINDOW } = require('./peers');

const QUICK = { seconds: 10, runs: 1, cpuRounds: 1 };
const TOOLS = ['python3', 'ffmpeg', 'ffprobe', 'ffplay', 'mpg123', 'curl', 'Xvfb', 'xdotool', 'aplay'];
const USAGE = 'usage: bench.js [--quick] [--seconds N] [--runs N] [--cpu-rounds N] [--program PATH] [--keep]';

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

module.exports = { parseArguments, missingParts };
