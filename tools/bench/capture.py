#!/usr/bin/env python3
"""A sound card made of a FIFO, for one player under benchmark.

    capture.py HOME_DIR [RATE]

Writes HOME_DIR/.asoundrc so that ALSA's default device (for any process run with HOME=HOME_DIR)
is a `plug` over a `file` device writing raw 16-bit stereo at RATE Hz (default 48000) into
HOME_DIR/fifo, then empties
that FIFO at real time, 10 ms of audio per tick, as a card would: the writer is paced by it. A
writer more than 50 ms behind the clock is an underrun; that time is counted, not waited for.

Lines on standard output (times are CLOCK_MONOTONIC seconds, the clock of Node's hrtime):
    READY
    SOUND <time>   when the first sample above the threshold played, after silence
    QUIET <time>   when the last such sample played, once QUIET_GAP of silence followed it
    END {"seconds": s, "underrunSeconds": u}   at end of standard input; u counts after the
                                               first SOUND
A tick that finds the FIFO empty (nothing written) is silence too.

A sample's time is that of its frame's slot on the card's clock, not of the tick that read it.
Frames play one after the other, each when the clock came to it: a frame read late but within the
tolerance still takes its slot, as a card's buffer would have played it then. The one-page FIFO
hands a steady writer's audio over unevenly (a few frames in one tick, the rest in the next),
and the writer's periods are paced by the ticks, so they fall at the same point of every tick:
the reading tick would move a writer's edges by up to a tick, always the same way, as much as the
latency margins measured with these times. The card starts with the first frame written: until
then no time is owed, so a player that opens its device late owes nothing for the time before.
"""

import array
import fcntl
import json
import os
import select
import sys
import time

RATE = int(sys.argv[2]) if len(sys.argv) > 2 else 48000
CHANNELS = 2
FRAME_BYTES = 2 * CHANNELS  # S16_LE
TICK = 0.010
TICK_FRAMES = RATE // 100
LATE_FRAMES_TOLERATED = RATE // 20
# One page: the least the kernel allows. Audio waiting in the FIFO is latency that a player which
# writes silence while idle pays and one that opens the device late does not, so keep it small.
PIPE_BYTES = 4096
THRESHOLD = 328  # 0.01 of full scale
# Music never falls silent this long, and a gap between sounds is longer: a stop, not a pause.
QUIET_GAP = 0.25


def asoundrc(fifo):
    return f"""pcm.!default {{
  type plug
  slave {{ pcm "bench_capture" format S16_LE rate {RATE} channels {CHANNELS} }}
}}
pcm.bench_capture {{
  type file
  slave.pcm "null"
  file "{fifo}"
  format "raw"
}}
"""


def open_fifo(home):
    fifo = os.path.join(home, "fifo")
    os.mkfifo(fifo, 0o600)
    with open(os.path.join(home, ".asoundrc"), "w") as out:
        out.write(asoundrc(fifo))
    # Read-write: opening never waits for a writer and the FIFO never reports end of data.
    fd = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
    fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, PIPE_BYTES)
    return fd


def read_available(fd, limit):
    try:
        return os.read(fd, limit)
    except BlockingIOError:
        return b""


class Tick:
    """One tick's read: its frames, the first of which played `due` frames before `at`."""

    def __init__(self, chunk, at, due):
        self.samples = array.array("h", chunk)
        self.at = at
        self.due = due
        self.audible = len(self.samples) > 0 and (
            max(self.samples) > THRESHOLD or min(self.samples) < -THRESHOLD)

    def played_at(self, sample_index):
        return self.at - (self.due - sample_index // CHANNELS) / RATE

    def first_audible_at(self):
        index = next(i for i, sample in enumerate(self.samples) if abs(sample) > THRESHOLD)
        return self.played_at(index)

    def last_audible_at(self):
        index = next(i for i in reversed(range(len(self.samples)))
                     if abs(self.samples[i]) > THRESHOLD)
        return self.played_at(index)


def stdin_closed(timeout):
    ready, _, _ = select.select([sys.stdin], [], [], max(timeout, 0))
    return bool(ready) and not sys.stdin.buffer.read1(4096)


class Onsets:
    """Turns the ticks' reads into SOUND and QUIET lines."""

    def __init__(self):
        self.first_sound = None
        self.last_audible = None  # the last audible tick of the sound going on, or not yet QUIET
        self.sounding = False

    def tick(self, tick):
        if tick.audible:
            if not self.sounding:
                print(f"SOUND {tick.first_audible_at():.6f}", flush=True)
                self.sounding = True
                self.first_sound = self.first_sound or tick.at
            self.last_audible = tick
        elif self.sounding and tick.at - self.last_audible.at >= QUIET_GAP:
            print(f"QUIET {self.last_audible.last_audible_at():.6f}", flush=True)
            self.sounding = False


def main():
    fd = open_fifo(sys.argv[1])
    print("READY", flush=True)
    start = time.monotonic()
    tick = start
    carried = b""
    owed = 0  # frames due by the clock and not yet read
    started = False  # a frame has been written
    onsets = Onsets()
    underrun_after_sound = 0
    while True:
        tick += TICK
        if stdin_closed(tick - time.monotonic()):
            break
        owed += TICK_FRAMES
        due = owed
        data = carried + read_available(fd, owed * FRAME_BYTES - len(carried))
        whole = len(data) // FRAME_BYTES * FRAME_BYTES
        owed -= whole // FRAME_BYTES
        carried = data[whole:]
        started = started or whole > 0
        if not started:
            owed = 0
        onsets.tick(Tick(data[:whole], tick, due))
        if owed > LATE_FRAMES_TOLERATED:
            if onsets.first_sound is not None:
                underrun_after_sound += owed - LATE_FRAMES_TOLERATED
            owed = LATE_FRAMES_TOLERATED
    summary = {
        "seconds": round(time.monotonic() - start, 3),
        "underrunSeconds": round(underrun_after_sound / RATE, 3),
    }
    print("END " + json.dumps(summary), flush=True)


if __name__ == "__main__":
    main()
