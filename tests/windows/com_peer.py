#!/usr/bin/env python3
"""Linux-side peer of the COM-port tests under Wine.

Opens one pseudo-terminal per name given, writes "<name> <slave path> <tcp port>"
lines to the file named by --map, and bridges each pty's master to a TCP port on
127.0.0.1 so the Windows test can play the board's side through Winsock. A
client of a port marked "hangup" closing its connection closes the master for
good: the Windows side then sees its peer gone.
"""
import argparse
import os
import select
import socket
import sys
import threading
import time
import tty


def bridge(master, listener, hangup):
    while True:
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            while True:
                ready, _, _ = select.select([master, conn], [], [], 0.5)
                if conn in ready:
                    data = conn.recv(4096)
                    if not data:
                        break
                    os.write(master, data)
                if master in ready:
                    try:
                        data = os.read(master, 4096)
                    except OSError:
                        # Nobody holds the slave open: nothing to forward yet.
                        time.sleep(0.01)
                        continue
                    conn.sendall(data)
        except OSError:
            pass
        conn.close()
        if hangup:
            os.close(master)
            return


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--map", required=True)
    parser.add_argument("ports", nargs="+", help="NAME or NAME:hangup")
    args = parser.parse_args()

    lines = []
    threads = []
    keep = []
    for entry in args.ports:
        name, _, mode = entry.partition(":")
        master, slave = os.openpty()
        tty.setraw(slave)
        keep.append(slave)  # keeps the line open between the test's opens
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        lines.append(f"{name} {os.ttyname(slave)} {listener.getsockname()[1]}\n")
        t = threading.Thread(target=bridge, args=(master, listener, mode == "hangup"), daemon=True)
        t.start()
        threads.append(t)
    tmp = args.map + ".tmp"
    with open(tmp, "w") as f:
        f.writelines(lines)
    os.rename(tmp, args.map)
    sys.stdout.flush()
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
