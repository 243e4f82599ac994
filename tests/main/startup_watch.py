"""Watches an X display's root window for startup-notification messages, as a launcher does.

Usage: startup_watch.py
Prints "watching" on standard error once it listens, then each complete message (the pieces of
_NET_STARTUP_INFO_BEGIN and _NET_STARTUP_INFO client messages joined up to their terminating zero)
on a line of its own, until it is ended.
"""

import sys

from Xlib import X, display


def main():
    screen = display.Display()
    root = screen.screen().root
    root.change_attributes(event_mask=X.PropertyChangeMask)
    begin = screen.intern_atom("_NET_STARTUP_INFO_BEGIN")
    more = screen.intern_atom("_NET_STARTUP_INFO")
    screen.sync()
    print("watching", file=sys.stderr, flush=True)
    # The message each sending window is in the middle of.
    partial = {}
    while True:
        event = screen.next_event()
        if event.type != X.ClientMessage or event.client_type not in (begin, more):
            continue
        _, piece = event.data
        window = event.window.id
        if event.client_type == begin:
            partial[window] = b""
        elif window not in partial:
            continue  # the rest of a message that began before we listened
        message = partial[window] + bytes(piece)
        end = message.find(b"\0")
        if end < 0:
            partial[window] = message
            continue
        del partial[window]
        print(message[:end].decode("utf-8"), file=sys.stderr, flush=True)


if __name__ == "__main__":
    main()
