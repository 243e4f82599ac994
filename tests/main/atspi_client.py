"""A screen reader's view of a running program through AT-SPI2, for the accessibility tests.

Usage: atspi_client.py APPLICATION COMMAND [ARGUMENTS]
  tree                  every object under the application, one JSON object a line
  press NAME            the first action of the button named NAME
  set-value NAME VALUE  the value of the slider named NAME
  insert NAME TEXT      TEXT at the end of the entry named NAME, through EditableText
Prints "ok" after a request the program accepted; exits with 1 on anything else.
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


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


def describe(node, depth):
    states = node.get_state_set()
    shown = {
        "depth": depth,
        "role": node.get_role_name(),
        "name": node.get_name(),
        "focused": states.contains(Atspi.StateType.FOCUSED),
        "selected": states.contains(Atspi.StateType.SELECTED),
    }
    extents = node.get_extents(Atspi.CoordType.SCREEN)
    shown["extents"] = [extents.x, extents.y, extents.width, extents.height]
    value = node.get_value_iface()
    if value is not None:
        shown["value"] = value.get_current_value()
        shown["range"] = [value.get_minimum_value(), value.get_maximum_value()]
    text = node.get_text_iface()
    if text is not None:
        shown["text"] = text.get_text(0, text.get_character_count())
    return shown


def find(root, role, name):
    for node, _ in walk(root):
        if node.get_role_name() == role and node.get_name() == name:
            return node
    sys.exit(f"no {role} named {name!r}")


def main(arguments):
    root = application(arguments[0])
    command = arguments[1]
    if command == "tree":
        for node, depth in walk(root):
            print(json.dumps(describe(node, depth), ensure_ascii=False))
        return
    if command == "press":
        done = find(root, "push button", arguments[2]).get_action_iface().do_action(0)
    elif command == "set-value":
        slider = find(root, "slider", arguments[2]).get_value_iface()
        done = slider.set_current_value(float(arguments[3]))
    elif command == "insert":
        field = find(root, "entry", arguments[2])
        end = field.get_text_iface().get_character_count()
        inserted = arguments[3]
        done = field.get_editable_text_iface().insert_text(
            end, inserted, len(inserted.encode("utf-8")))
    else:
        sys.exit(f"unknown command {command!r}")
    if not done:
        sys.exit(f"{command} refused")
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1:])
