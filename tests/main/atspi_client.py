"""A screen reader's view of a running program through AT-SPI2, for the accessibility tests.

Usage: atspi_client.py APPLICATION COMMAND [ARGUMENTS]
  tree                  every object under the application, one a line, indented by depth
  focused               the objects that have the keyboard focus
  focus-events COMMAND  the objects that gain the focus while COMMAND runs, as events tell
  press NAME            the first action of the object named NAME that has one (a button, a
                        choice of a combo box)
  set-value NAME VALUE  the value of the slider named NAME
  insert NAME TEXT      TEXT at the end of the entry named NAME, through EditableText
After a request the program accepted, prints "ok" and the seconds the call took; exits with 1 on
anything else.
"""

import subprocess
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# The interface getters this uses are what Debian 12's bindings offer; newer ones deprecate them.
warnings.simplefilter("ignore", DeprecationWarning)


def application(name):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        child = desktop.get_child_at_index(index)
        if child is not None and child.get_name() == name:
            return child
    sys.exit(f"no application named {name!r} on the accessibility bus")


def walk(node, depth=0):
    yield node, depth
    for index in range(node.get_child_count()):
        yield from walk(node.get_child_at_index(index), depth + 1)


# One line: the role, the name in quotes, then what the object has of a value, a text and a
# selected state, indented by its depth.
def describe(node, depth):
    line = f'{"  " * depth}{node.get_role_name()} "{node.get_name()}"'
    value = node.get_value_iface()
    if value is not None:
        line += f" value={value.get_current_value():.3f}"
        line += f" range={value.get_minimum_value():g}..{value.get_maximum_value():g}"
    text = node.get_text_iface()
    if text is not None:
        line += f' text="{text.get_text(0, text.get_character_count())}"'
    if node.get_state_set().contains(Atspi.StateType.SELECTED):
        line += " selected"
    return line


def find_action(root, name):
    for node, _ in walk(root):
        if node.get_name() == name and node.get_action_iface() is not None:
            return node.get_action_iface()
    sys.exit(f"nothing named {name!r} has an action")


def find(root, role, name):
    for node, _ in walk(root):
        if node.get_role_name() == role and node.get_name() == name:
            return node
    sys.exit(f"no {role} named {name!r}")


# Runs `command` and prints, for each object that gained the focus meanwhile (the events a screen
# reader hears), the line `describe` gives it. Ends half a second after the command.
def print_focus_events(command):
    loop = GLib.MainLoop()

    def heard(event):
        if event.detail1 == 1:
            print(describe(event.source, 0), flush=True)

    listener = Atspi.EventListener.new(heard)
    listener.register("object:state-changed:focused")
    subprocess.run(command, check=True)
    GLib.timeout_add(500, loop.quit)
    loop.run()


def main(arguments):
    root = application(arguments[0])
    command = arguments[1]
    if command == "tree":
        for node, depth in walk(root):
            print(describe(node, depth))
        return
    if command == "focused":
        for node, _ in walk(root):
            if node.get_state_set().contains(Atspi.StateType.FOCUSED):
                print(describe(node, 0))
        return
    if command == "focus-events":
        print_focus_events(arguments[2:])
        return
    if command == "press":
        action = find_action(root, arguments[2])
        ask = lambda: action.do_action(0)
    elif command == "set-value":
        slider = find(root, "slider", arguments[2]).get_value_iface()
        ask = lambda: slider.set_current_value(float(arguments[3]))
    elif command == "insert":
        field = find(root, "entry", arguments[2])
        end = field.get_text_iface().get_character_count()
        inserted = arguments[3]
        editable = field.get_editable_text_iface()
        ask = lambda: editable.insert_text(end, inserted, len(inserted.encode("utf-8")))
    else:
        sys.exit(f"unknown command {command!r}")
    asked = time.monotonic()
    if not ask():
        sys.exit(f"{command} refused")
    print(f"ok {time.monotonic() - asked:.3f}")


if __name__ == "__main__":
    main(sys.argv[1:])
