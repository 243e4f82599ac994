'use strict';
// The benchmark's music, made with the ffmpeg CLI and encoded in each format the players play.

const fs = require('node:fs');
const path = require('node:path');
const { run } = require('./processes');

const FORMATS = {
  mp3: { label: 'MP3 128k', codec: ['-c:a', 'libmp3lame', '-b:a', '128k', '-id3v2_version', '0',
    '-write_xing', '0', '-f', 'mp3'], frameSamples: 1152, contentType: 'audio/mpeg' },
  aac: { label: 'AAC-LC 128k', codec: ['-c:a', 'aac', '-b:a', '128k', '-f', 'adts'],
    frameSamples: 1024, contentType: 'audio/aac' },
};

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

module.exports = { FORMATS, makeMusic };
