#!/usr/bin/env python3
"""Idle cost of programs side by side: each one runs with its window open and nothing playing,
at the same time as the others, on its own FIFO sound card (capture.py) whose device runs at
RATE; the display is one Xvfb. Prints each program's CPU (share of one core, in all and by
thread name) and resident memory over the same span, and the ratios to the first program.

    tools/bench/idle.py [--seconds N] [--rate HZ] PROGRAM [PROGRAM ...]

For instance an older build against the current one, both pointed at nothing (their queue
requests fail alike): the first figure is the peer.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SETTLE_SECONDS = 5
DISPLAY = ":93"


def cpu_ticks_by_thread(pid):
    ticks = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as stat_file:
                stat = stat_file.read()
        except FileNotFoundError:
            continue  # the thread ended meanwhile
        name = stat[stat.index("(") + 1 : stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2 :].split()
        ticks[name] = ticks.get(name, 0) + int(fields[11]) + int(fields[12])
    return ticks


def resident_kilobytes(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def start_program(program, rate):
    home = tempfile.mkdtemp(prefix="pellowin-idle-")
    card = subprocess.Popen(
        [sys.executable, os.path.join(HERE, "capture.py"), home, str(rate)],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
    )
    card.stdout.readline()  # READY
    env = dict(os.environ, HOME=home, DISPLAY=DISPLAY, LIBGL_ALWAYS_SOFTWARE="1",
               SDL_AUDIODRIVER="alsa")
    for name in ("HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"):
        env.pop(name, None)
    player = subprocess.Popen([program], env=env, stderr=subprocess.DEVNULL)
    return player, card


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=40)
    parser.add_argument("--rate", type=int, default=44100)
    parser.add_argument("programs", nargs="+")
    options = parser.parse_args()

    display = subprocess.Popen(["Xvfb", DISPLAY, "-screen", "0", "640x480x24"],
                               stderr=subprocess.DEVNULL)
    time.sleep(1)
    running = [start_program(program, options.rate) for program in options.programs]
    print(f"load average at start: {os.getloadavg()[0]:.2f}", file=sys.stderr)
    time.sleep(SETTLE_SECONDS)
    before = [cpu_ticks_by_thread(player.pid) for player, _ in running]
    start = time.monotonic()
    time.sleep(options.seconds)
    span = time.monotonic() - start
    after = [cpu_ticks_by_thread(player.pid) for player, _ in running]
    tick = os.sysconf("SC_CLK_TCK")

    def share(ticks):
        return 100.0 * ticks / tick / span

    totals = []
    for program, (player, _), was, now in zip(options.programs, running, before, after):
        total = sum(now.values()) - sum(was.values())
        resident = resident_kilobytes(player.pid)
        totals.append((total, resident))
        print(f"{program}: {share(total):.2f} % of a core, {resident / 1024:.1f} MB resident "
              f"(device at {options.rate} Hz, {span:.0f} s idle)")
        for name, ticks in sorted(now.items()):
            used = ticks - was.get(name, 0)
            if used:
                print(f"    {name}: {share(used):.2f} %")
    peer_cpu, peer_resident = totals[0]
    for program, (total, resident) in zip(options.programs[1:], totals[1:]):
        ratio = f"{total / peer_cpu:.2f}" if peer_cpu else "n/a"
        print(f"{program} / {options.programs[0]}: CPU {ratio}, resident "
              f"{(resident - peer_resident) / 1024:+.1f} MB")

    for player, card in running:
        player.kill()
        card.stdin.close()
        card.kill()
    display.kill()


if __name__ == "__main__":
    main()
