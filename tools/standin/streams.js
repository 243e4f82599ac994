'use strict';
// The service's live streams, listed once: the path the program asks for, the quality that its
// selector names it by, and the demo music served there (the file written into the state
// directory and ffmpeg's options that encode it). The server's options, the service's answers and
// the demo music are all made from this table.

const STREAMS = [
  {
    path: '/stream',
    quality: 'HQ',
    // MP3, 128 kbit/s, bare frames (no ID3 tag, no Xing frame) so that it loops cleanly.
    music: {
      file: 'stream.mp3',
      encoder: ['-c:a', 'libmp3lame', '-b:a', '128k', '-id3v2_version', '0', '-write_xing', '0'],
    },
  },
  {
    path: '/straem',
    quality: 'LQ',
    // AAC-LC in ADTS, 48 kbit/s.
    music: { file: 'straem.aac', encoder: ['-c:a', 'aac', '-b:a', '48k', '-f', 'adts'] },
  },
];

// The server's option that serves a file on the stream: `--stream`, `--straem`.
const optionOf = (stream) => `--${stream.path.slice(1)}`;

const streamAt = (streamPath) => STREAMS.find((stream) => stream.path === streamPath);

module.exports = { STREAMS, optionOf, streamAt };
