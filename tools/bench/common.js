'use strict';
// What every part of the benchmark uses: the repository, the clock, sleeping, medians and the
// progress log.

const path = require('node:path');

const REPO = path.resolve(__dirname, '../..');

// CLOCK_MONOTONIC, the clock that capture.py stamps with.
const now = () => Number(process.hrtime.bigint()) / 1e9;
const sleep = (seconds) => new Promise((resolve) => setTimeout(resolve, Math.max(seconds, 0) * 1000));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const medianOrUndefined = (values) => (values?.length ? median(values) : undefined);

function log(text) {
  process.stderr.write(`${text}\n`);
}

module.exports = { REPO, now, sleep, median, log, medianOrUndefined };
