#!/usr/bin/env python3
"""Measures the capture's own delay for an SDL audio device set up like the program's.

    sdl_probe.py RATE FRAMES

Opens SDL's default audio device (SDL_AUDIODRIVER and HOME select the capture) at RATE Hz,
32-bit float stereo, FRAMES frames per callback, plays silence for a second and then a tone, and
prints the time of the callback that produced the tone's first samples (CLOCK_MONOTONIC):
    AUDIBLE <time>
The capture's SOUND time minus this is the path from the audio callback to the capture.
"""

import ctypes
import math
import struct
import sys
import time

SDL_INIT_AUDIO = 0x10
AUDIO_F32SYS = 0x8120 if sys.byteorder == "little" else 0x9120
CHANNELS = 2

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


def main():
    rate, frames = int(sys.argv[1]), int(sys.argv[2])
    sdl = ctypes.CDLL("libSDL2-2.0.so.0")
    tone = ctypes.create_string_buffer(
        b"".join(struct.pack("=ff", s, s) for s in
                 (0.5 * math.sin(2 * math.pi * 440 * i / rate) for i in range(frames))))
    state = {"audible_from": math.inf, "audible_at": None}

    def fill(_, stream, length):
        now = time.monotonic()
        if now < state["audible_from"]:
            ctypes.memset(stream, 0, length)
            return
        ctypes.memmove(stream, tone, min(length, len(tone.raw)))
        if state["audible_at"] is None:
            state["audible_at"] = now

    callback = Callback(fill)  # kept alive until the device closes
    if sdl.SDL_Init(SDL_INIT_AUDIO) != 0:
        sys.exit("SDL_Init failed")
    wanted = AudioSpec(freq=rate, format=AUDIO_F32SYS, channels=CHANNELS, samples=frames, callback=callback)
    obtained = AudioSpec()
    device = sdl.SDL_OpenAudioDevice(None, 0, ctypes.byref(wanted), ctypes.byref(obtained), 0)
    if device == 0:
        sys.exit("SDL_OpenAudioDevice failed")
    sdl.SDL_PauseAudioDevice(device, 0)
    time.sleep(1.0)  # the device runs on silence, as the program's does before Play
    state["audible_from"] = time.monotonic()
    while state["audible_at"] is None:
        time.sleep(0.01)
    print(f"AUDIBLE {state['audible_at']:.6f}", flush=True)
    time.sleep(1.0)
    sdl.SDL_CloseAudioDevice(device)
    sdl.SDL_Quit()


if __name__ == "__main__":
    main()
