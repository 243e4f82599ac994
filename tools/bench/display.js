'use strict';
// The benchmark's X display (Xvfb) and finding and focusing windows on it (xdotool).

const { start, run, lineWatcher } = require('./processes');

async function startDisplay() {
  const child = start('Xvfb', ['-displayfd', '3', '-screen', '0', '640x480x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const number = await lineWatcher(child.stdio[3])('', 15);
  if (number === null) throw new Error('Xvfb did not start');
  return { child, name: `:${number.trim()}` };
}

const xdotool = (display, args) => run('xdotool', args, { env: { ...process.env, DISPLAY: display.name } }, 30);

// The id of the window that process `pid` shows with this title, once it is shown.
async function windowOf(display, pid, title) {
  const found = await xdotool(display, ['search', '--sync', '--all', '--onlyvisible', '--pid', String(pid),
    '--name', `^${title}$`]);
  return found.split('\n')[0];
}

module.exports = { startDisplay, xdotool, windowOf };
