'use strict';
// Sends one answer through a protocol's reply object (Http1Reply or Http2Reply): the optional
// delay, the head, then the body, paced for audio files and cut short where the answer says so.
//
// A reply offers: method, isClosed(), sendHead(answer, length), write(bytes, done), needsDrain(),
// end(), dropConnection(), and watchEnd(onEnd) for the record of how the exchange ended. sendAnswer resolves to 'done' (the exchange is complete), 'closed' (the
// connection is gone) or 'held' (the connection stays open with nothing more sent on it).

const TICK_MS = 50;
// The most one tick writes: 80 MiB/s.
const MAX_CHUNK = 4 << 20;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function hasNoBody(method, status) {
  return method === 'HEAD' || (status >= 100 && status < 200) || status === 204 || status === 304;
}

// Passes body bytes to the reply until stallAfter or dropAfter bytes have gone out.
class LimitedSink {
  constructor(reply, answer) {
    this.reply = reply;
    this.limit = answer.stallAfter ?? answer.dropAfter;
    this.dropsConnection = answer.dropAfter !== undefined;
    this.sent = 0;
    this.cut = false;
  }

  get stopped() {
    return this.cut || this.reply.isClosed();
  }

  needsDrain() {
    return this.reply.needsDrain();
  }

  write(bytes) {
    if (this.stopped) return;
    if (this.limit === undefined || this.sent + bytes.length < this.limit) {
      this.sent += bytes.length;
      this.reply.write(bytes);
      return;
    }
    const last = bytes.subarray(0, this.limit - this.sent);
    this.sent += last.length;
    this.cut = true;
    const afterLast = this.dropsConnection ? () => this.reply.dropConnection() : undefined;
    if (last.length) this.reply.write(last, afterLast);
    else if (afterLast) afterLast();
  }
}

function fixedBody(bytes) {
  return {
    length: bytes.length,
    async pipeTo(sink) {
      sink.write(bytes);
    },
  };
}

// Reads `data` from the start, wrapping around when `loop` is set.
function cursor(data, loop) {
  let position = 0;
  return {
    finished: () => position === data.length && !(loop && data.length),
    take(count) {
      const parts = [];
      while (count > 0 && !this.finished()) {
        if (position === data.length) position = 0;
        const size = Math.min(count, data.length - position);
        parts.push(data.subarray(position, position + size));
        position += size;
        count -= size;
      }
      return Buffer.concat(parts);
    },
  };
}

// Real-time pacing: `burst` bytes at once, then `bytesPerSecond`. While the peer is not reading,
// at most one second of credit builds up, as a live source would drop the rest.
function pacedFileBody({ data, loop, bytesPerSecond, burst }) {
  return {
    length: loop ? null : data.length,
    pipeTo(sink) {
      const source = cursor(data, loop);
      sink.write(source.take(burst));
      return new Promise((resolve) => {
        let credit = 0;
        let last = Date.now();
        const timer = setInterval(() => {
          if (sink.stopped || source.finished()) {
            clearInterval(timer);
            resolve();
            return;
          }
          const now = Date.now();
          credit = Math.min(credit + (bytesPerSecond * (now - last)) / 1000, bytesPerSecond);
          last = now;
          // At most a chunk a tick, so that a fast body waits for its reader as a server's does
          // rather than sitting whole in the connection's buffers.
          const count = Math.min(Math.floor(credit), MAX_CHUNK);
          if (sink.needsDrain() || count === 0) return;
          credit -= count;
          sink.write(source.take(count));
        }, TICK_MS);
      });
    },
  };
}

async function sendAnswer(reply, answer) {
  if (answer.neverAnswer) return 'held';
  if (answer.delayMs > 0) await sleep(answer.delayMs);
  if (reply.isClosed()) return 'closed';
  if (answer.closeWithoutAnswer) {
    reply.dropConnection();
    return 'closed';
  }
  if (hasNoBody(reply.method, answer.status)) {
    reply.sendHead(answer, undefined);
    reply.end();
    return 'done';
  }
  const body = answer.file ? pacedFileBody(answer.file) : fixedBody(answer.body);
  reply.sendHead(answer, body.length);
  const sink = new LimitedSink(reply, answer);
  await body.pipeTo(sink);
  if (sink.cut) return answer.dropAfter !== undefined ? 'closed' : 'held';
  if (reply.isClosed()) return 'closed';
  reply.end();
  return 'done';
}

module.exports = { sendAnswer };
