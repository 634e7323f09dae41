#!/usr/bin/env python3
"""A virtual pointer on the Wayland compositor of $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY, held
until this process ends (SIGTERM) or the compositor does.

A headless compositor has no input device of its own, so its seat offers clients no pointer
and a client binds none: clicks never reach it. While this virtual pointer exists the seat has
the pointer capability, and the compositor's own cursor commands (sway: `seat - cursor set X Y`,
`cursor press button1`) reach the window under the cursor as real pointer events.

Speaks the Wayland wire protocol directly (wl_display, wl_registry and the
zwlr_virtual_pointer_manager_v1 global), so it needs nothing beyond Python. Prints "ready"
once the compositor has made the pointer, and exits 1 when it cannot.
"""
import os
import signal
import socket
import struct
import sys

MANAGER = "zwlr_virtual_pointer_manager_v1"


def string_arg(text):
    data = text.encode() + b"\0"
    return struct.pack("=I", len(data)) + data + b"\0" * (-len(data) % 4)


class Connection:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.buffer = b""

    def send(self, object_id, opcode, payload=b""):
        self.sock.sendall(struct.pack("=II", object_id, ((8 + len(payload)) << 16) | opcode) + payload)

    def events(self):
        """Yields (object, opcode, payload) until the compositor closes the connection."""
        while True:
            while len(self.buffer) >= 8:
                object_id, word = struct.unpack_from("=II", self.buffer)
                size = word >> 16
                if size < 8 or len(self.buffer) < size:
                    break
                payload = self.buffer[8:size]
                self.buffer = self.buffer[size:]
                yield object_id, word & 0xFFFF, payload
            chunk = self.sock.recv(4096)
            if not chunk:
                return
            self.buffer += chunk


def fail(why):
    print(f"wayland_pointer: {why}", file=sys.stderr)
    sys.exit(1)


def main():
    display = os.environ.get("WAYLAND_DISPLAY", "wayland-0")
    path = display if display.startswith("/") else os.path.join(os.environ["XDG_RUNTIME_DIR"], display)
    conn = Connection(path)
    display_id, registry_id, sync_id, manager_id, pointer_id = 1, 2, 3, 4, 5
    conn.send(display_id, 1, struct.pack("=I", registry_id))  # wl_display.get_registry
    conn.send(display_id, 0, struct.pack("=I", sync_id))  # wl_display.sync
    manager = None
    for object_id, opcode, payload in conn.events():
        if object_id == display_id and opcode == 0:  # wl_display.error
            fail("the compositor reported an error")
        if object_id == registry_id and opcode == 0:  # wl_registry.global
            name, length = struct.unpack_from("=II", payload)
            interface = payload[8:8 + length - 1].decode()
            version = struct.unpack_from("=I", payload, 8 + length + (-length % 4))[0]
            if interface == MANAGER:
                manager = (name, min(version, 1))
        if object_id == sync_id and opcode == 0:  # wl_callback.done: every global is known
            break
    if manager is None:
        fail(f"the compositor offers no {MANAGER}")
    name, version = manager
    # wl_registry.bind(name, interface, version, new id)
    conn.send(registry_id, 0, struct.pack("=I", name) + string_arg(MANAGER) + struct.pack("=II", version, manager_id))
    # create_virtual_pointer(seat: none, the default seat; new id)
    conn.send(manager_id, 0, struct.pack("=II", 0, pointer_id))
    conn.send(display_id, 0, struct.pack("=I", sync_id + 3))
    for object_id, opcode, _ in conn.events():
        if object_id == display_id and opcode == 0:
            fail("the compositor refused the virtual pointer")
        if object_id == sync_id + 3 and opcode == 0:
            break
    print("ready", flush=True)

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    # Held until the compositor goes; its events are read and dropped.
    while conn.sock.recv(4096):
        pass


if __name__ == "__main__":
    main()
