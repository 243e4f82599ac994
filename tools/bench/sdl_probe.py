#!/usr/bin/env python3
"""A reference writer: an SDL audio device set up like the program's, doing nothing but start and
stop a sound, so that the capture's delays for such a device can be measured beside the program.

    sdl_probe.py RATE FRAMES CYCLES [SOUND]

Opens SDL's default audio device (SDL_AUDIODRIVER and HOME select the capture) at RATE Hz,
16-bit stereo (the capture card's own format, as the program opens it), FRAMES frames per
callback; SDL's ALSA backend makes its buffer two such periods. It plays silence for a second,
then CYCLES times the sound for TONE_SECONDS between silences of random length (so that the
moments fall anywhere in a period), and prints for each cycle (CLOCK_MONOTONIC seconds):
    TONE <time>    the moment it wants the sound heard: the next callback starts it
    ONSET <time>   the callback that produced the sound's first samples
    HUSH <time>    the moment it wants silence: the next callback produces silence
    SILENT <time>  that callback
The sound is SOUND (raw 16-bit stereo at RATE, played from its start each time, looped), or else a
440 Hz tone. Given the start of a stream decoded as a player decodes it, it carries the stream's
own codec delay (an MP3 decodes to some 25 ms of near-silence first), which every player of that
stream has too. The capture's SOUND minus TONE is then the least Play -> first sound a writer with
this buffer can reach here, and its QUIET minus HUSH the least Stop -> last sound.
"""

import ctypes
import math
import random
import struct
import sys
import time

SDL_INIT_AUDIO = 0x10
AUDIO_S16SYS = 0x8010 if sys.byteorder == "little" else 0x9010
CHANNELS = 2
TONE_SECONDS = 0.5
SILENCE_SECONDS = 0.6  # more than the capture's QUIET_GAP plus the device's delay
CALLBACK_TIMEOUT_SECONDS = 5

Callback = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint8), ctypes.c_int)


class AudioSpec(ctypes.Structure):
    _fields_ = [
        ("freq", ctypes.c_int),
        ("format", ctypes.c_uint16),
        ("channels", ctypes.c_uint8),
        ("silence", ctypes.c_uint8),
        ("samples", ctypes.c_uint16),
        ("padding", ctypes.c_uint16),
        ("size", ctypes.c_uint32),
        ("callback", Callback),
        ("userdata", ctypes.c_void_p),
    ]


def tone(rate):
    samples = (round(16000 * math.sin(2 * math.pi * 440 * i / rate)) for i in range(rate))
    return b"".join(struct.pack("=hh", s, s) for s in samples)


class Writer:
    """What the audio callback plays: the sound from its start within `window` (from, until), one
    attribute so that the callback thread never sees half of a change. `onset` and `silence` are
    the times of the first callback in the window and of the first after it."""

    def __init__(self, sound):
        self.sound = sound * 2  # a callback's length past the end wraps to the start
        self.length = len(sound)
        self.window = (math.inf, math.inf)
        self.onset = None
        self.silence = None
        self.cursor = 0

    def fill(self, _, stream, length):
        now = time.monotonic()
        tone_from, hush_from = self.window
        if not tone_from <= now < hush_from:
            ctypes.memset(stream, 0, length)
            if self.silence is None and now >= hush_from:
                self.silence = now
            return
        if self.onset is None:
            self.cursor = 0
        ctypes.memmove(stream, self.sound[self.cursor:self.cursor + length], length)
        self.cursor = (self.cursor + length) % self.length
        if self.onset is None:
            self.onset = now


def open_device(sdl, rate, frames, callback):
    if sdl.SDL_Init(SDL_INIT_AUDIO) != 0:
        sys.exit("SDL_Init failed")
    wanted = AudioSpec(freq=rate, format=AUDIO_S16SYS, channels=CHANNELS, samples=frames,
                       callback=callback)
    obtained = AudioSpec()
    device = sdl.SDL_OpenAudioDevice(None, 0, ctypes.byref(wanted), ctypes.byref(obtained), 0)
    if device == 0:
        sys.exit("SDL_OpenAudioDevice failed")
    return device


def wait_for(writer, attribute, since):
    while getattr(writer, attribute) is None:
        if time.monotonic() - since > CALLBACK_TIMEOUT_SECONDS:
            sys.exit("the audio callback stopped")
        time.sleep(0.005)
    return getattr(writer, attribute)


def play_cycle(writer, period):
    time.sleep(SILENCE_SECONDS + random.uniform(0, period))
    writer.onset = None  # the writer is silent: the callback does not touch it now
    tone_from = time.monotonic()
    writer.window = (tone_from, math.inf)
    print(f"TONE {tone_from:.6f}", flush=True)
    onset = wait_for(writer, "onset", tone_from)
    print(f"ONSET {onset:.6f}", flush=True)
    time.sleep(TONE_SECONDS - (onset - tone_from) + random.uniform(0, period))
    writer.silence = None  # the window is open: the callback does not touch it now
    hush_from = time.monotonic()
    writer.window = (tone_from, hush_from)
    print(f"HUSH {hush_from:.6f}", flush=True)
    print(f"SILENT {wait_for(writer, 'silence', hush_from):.6f}", flush=True)


def main():
    rate, frames, cycles = (int(value) for value in sys.argv[1:4])
    if len(sys.argv) > 4:
        with open(sys.argv[4], "rb") as file:
            sound = file.read()
    else:
        sound = tone(rate)
    if len(sound) < frames * CHANNELS * 2:
        sys.exit("the sound is shorter than a callback")
    sdl = ctypes.CDLL("libSDL2-2.0.so.0")
    writer = Writer(sound)
    callback = Callback(writer.fill)  # kept alive until the device closes
    device = open_device(sdl, rate, frames, callback)
    sdl.SDL_PauseAudioDevice(device, 0)
    time.sleep(1.0)  # the device runs on silence, as the program's does before Play
    for _ in range(cycles):
        play_cycle(writer, frames / rate)
    time.sleep(SILENCE_SECONDS)
    sdl.SDL_CloseAudioDevice(device)
    sdl.SDL_Quit()


if __name__ == "__main__":
    main()
