'use strict';
// Synthesises a short, loopable piece of music (plucked arpeggios, bass, pad, drums and a lead
// line over an Am-F-C-G progression) and encodes it with the ffmpeg CLI for the two streams.

const { execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { promisify } = require('node:util');
const { STREAMS } = require('./streams');

const SAMPLE_RATE = 44100;
const BEAT = 0.5; // seconds, 120 beats per minute
const BAR = 4 * BEAT;
// Root, third and fifth of each bar's chord as MIDI notes.
const PROGRESSION = [[57, 60, 64], [53, 57, 60], [48, 52, 55], [55, 59, 62]];
const ARPEGGIO = [0, 1, 2, 3, 4, 3, 2, 1]; // indices into the chord spread over two octaves
const MELODY = [[76, 72, 74, 76], [77, 76, 72, 69], [67, 72, 76, 79], [74, 71, 67, 71]];
// Six passes of the progression: intro, drums, full band twice with the lead, then an outro
// that leads back into the intro when the file loops.
const SECTIONS = [
  { drums: false, pad: false, lead: false },
  { drums: true, pad: false, lead: false },
  { drums: true, pad: true, lead: false },
  { drums: true, pad: true, lead: true },
  { drums: true, pad: true, lead: true },
  { drums: false, pad: true, lead: false },
];
const DURATION = SECTIONS.length * PROGRESSION.length * BAR;

const frequency = (note) => 440 * 2 ** ((note - 69) / 12);

// A deterministic noise source, so every run produces the same files.
function noise(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 31 - 1;
  };
}

class Mix {
  constructor(seconds) {
    this.left = new Float32Array(Math.ceil(seconds * SAMPLE_RATE));
    this.right = new Float32Array(this.left.length);
  }

  // Adds `voice(t)` from `start` for `length` seconds, panned from -1 (left) to 1 (right).
  add(start, length, pan, voice) {
    const first = Math.round(start * SAMPLE_RATE);
    const count = Math.min(Math.round(length * SAMPLE_RATE), this.left.length - first);
    for (let i = 0; i < count; i++) {
      const sample = voice(i / SAMPLE_RATE, i);
      this.left[first + i] += sample * (1 - pan) * 0.5;
      this.right[first + i] += sample * (1 + pan) * 0.5;
    }
  }
}

// Karplus-Strong plucked string.
function pluck(note, random) {
  const delay = new Float32Array(Math.round(SAMPLE_RATE / frequency(note))).map(() => random());
  let index = 0;
  return () => {
    const next = (index + 1) % delay.length;
    const out = delay[index];
    delay[index] = 0.498 * (out + delay[next]);
    index = next;
    return out;
  };
}

function addBar(mix, bar, chord, section, random) {
  const start = bar * BAR;
  const spread = [...chord, chord[0] + 12, chord[1] + 12];
  ARPEGGIO.forEach((step, i) => {
    const string = pluck(spread[step] + 12, random);
    mix.add(start + (i * BEAT) / 2, 1.5, i % 2 ? 0.35 : -0.35, () => 0.5 * string());
  });
  const bass = frequency(chord[0] - 12);
  for (const beat of [0, 2]) {
    mix.add(start + beat * BEAT, 2 * BEAT, 0, (t) => {
      const envelope = Math.min(1, t * 200) * Math.exp(-1.5 * t);
      return 0.45 * envelope * (Math.sin(2 * Math.PI * bass * t) + 0.3 * Math.sin(4 * Math.PI * bass * t));
    });
  }
  if (section.pad) addPad(mix, start, chord);
  if (section.drums) addDrums(mix, start, random);
  if (section.lead) addLead(mix, start, MELODY[bar % MELODY.length]);
}

function addPad(mix, start, chord) {
  for (const note of chord) {
    for (const [pan, detune] of [[-0.8, 1.002], [0.8, 0.998]]) {
      const f = frequency(note) * detune;
      mix.add(start, BAR + 0.3, pan, (t) => {
        const envelope = Math.min(1, t / 0.4) * Math.min(1, (BAR + 0.3 - t) / 0.5);
        const tone = Math.sin(2 * Math.PI * f * t) + 0.25 * Math.sin(6 * Math.PI * f * t);
        return 0.06 * envelope * tone;
      });
    }
  }
}

function addDrums(mix, start, random) {
  for (let beat = 0; beat < 4; beat++) {
    const at = start + beat * BEAT;
    if (beat % 2 === 0) {
      mix.add(at, 0.3, 0, (t) => 0.9 * Math.exp(-12 * t) * Math.sin(2 * Math.PI * (50 * t + 60 * (1 - Math.exp(-30 * t)) / 30)));
    } else {
      mix.add(at, 0.2, 0.1, (t) => 0.3 * Math.exp(-18 * t) * random());
    }
    mix.add(at + BEAT / 2, 0.06, 0.4, (t) => 0.12 * Math.exp(-60 * t) * random());
  }
}

function addLead(mix, start, notes) {
  notes.forEach((note, beat) => {
    const f = frequency(note);
    mix.add(start + beat * BEAT, BEAT * 0.95, -0.1, (t) => {
      const vibrato = 1 + 0.004 * Math.sin(2 * Math.PI * 5.5 * t);
      const envelope = Math.min(1, t / 0.02) * Math.exp(-2.5 * t);
      return 0.18 * envelope * Math.sin(2 * Math.PI * f * vibrato * t);
    });
  });
}

function composition() {
  const mix = new Mix(DURATION);
  const random = noise(20240601);
  SECTIONS.forEach((section, pass) => {
    PROGRESSION.forEach((chord, i) => addBar(mix, pass * PROGRESSION.length + i, chord, section, random));
  });
  return mix;
}

function wave(mix) {
  let peak = 1e-9;
  for (let i = 0; i < mix.left.length; i++) peak = Math.max(peak, Math.abs(mix.left[i]), Math.abs(mix.right[i]));
  const gain = 0.89 / peak;
  const data = Buffer.alloc(mix.left.length * 4);
  for (let i = 0; i < mix.left.length; i++) {
    data.writeInt16LE(Math.round(mix.left[i] * gain * 32767), i * 4);
    data.writeInt16LE(Math.round(mix.right[i] * gain * 32767), i * 4 + 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(2, 22); // channels
  header.writeUInt32LE(SAMPLE_RATE, 24);
  header.writeUInt32LE(SAMPLE_RATE * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

const ffmpeg = (args) => promisify(execFile)('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);

// Writes music.wav into `dir` and encodes it there for every stream of streams.js; resolves to
// the encoded files by stream path.
async function generateMusic(dir) {
  const source = path.join(dir, 'music.wav');
  fs.writeFileSync(source, wave(composition()));
  const files = Object.fromEntries(STREAMS.map((stream) => [stream.path, path.join(dir, stream.music.file)]));
  await Promise.all(STREAMS.map((stream) => ffmpeg(['-i', source, ...stream.music.encoder, files[stream.path]])));
  return files;
}

module.exports = { generateMusic };
