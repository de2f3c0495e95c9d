#!/usr/bin/env python3
"""Misbehaving SSH servers and agents for the SSH tests.

    hostile_peers.py MODE DIR

Listens on 127.0.0.1 (TCP modes; the port is written to DIR/port) or on the
unix socket DIR/agent.sock (agent modes), writes DIR/accepted when a client
connects and DIR/asked when an agent client has sent its first request.
Runs until killed.

TCP modes:
  silent          accepts and never sends anything
  slow            sends a banner one byte per second
  lines           floods lines that are not a banner, as fast as it can
  endless-banner  a banner line that never ends
  junk            a proper banner, then endless bytes that are no SSH packet
  backlog         never accepts, and its queue of connections is full, so a
                  new connection attempt is never answered

Agent modes:
  agent-silent    accepts and never answers
  agent-no-sign   lists the key of DIR/key.pub, never answers a sign request
"""
import base64
import os
import socket
import struct
import sys
import threading
import time


def mark(directory, name):
    with open(os.path.join(directory, name), "w"):
        pass


def write_port(directory, port):
    tmp = os.path.join(directory, "port.tmp")
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, os.path.join(directory, "port"))


def drain(conn):
    """Reads and drops whatever the client sends, so it never blocks writing."""
    def run():
        try:
            while conn.recv(65536):
                pass
        except OSError:
            pass
    threading.Thread(target=run, daemon=True).start()


def serve_tcp(mode, directory):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    if mode == "backlog":
        listener.listen(0)
        # Fill the queue; later attempts get no answer to their SYN.
        fillers = []
        for _ in range(4):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            try:
                s.connect(listener.getsockname())
            except BlockingIOError:
                pass
            fillers.append(s)
        time.sleep(0.2)
        write_port(directory, listener.getsockname()[1])
        while True:
            time.sleep(3600)
    listener.listen(8)
    write_port(directory, listener.getsockname()[1])
    while True:
        conn, _ = listener.accept()
        mark(directory, "accepted")
        drain(conn)
        threading.Thread(target=feed, args=(mode, conn), daemon=True).start()


def feed(mode, conn):
    try:
        if mode == "silent":
            return
        if mode == "slow":
            for ch in b"SSH-2.0-OpenSSH_9.9\r\n":
                conn.sendall(bytes([ch]))
                time.sleep(1)
            return
        if mode == "lines":
            chunk = b"this is not the banner you are looking for\r\n" * 1000
            while True:
                conn.sendall(chunk)
        if mode == "endless-banner":
            conn.sendall(b"SSH-2.0-")
            chunk = b"x" * 65536
            while True:
                conn.sendall(chunk)
        if mode == "junk":
            conn.sendall(b"SSH-2.0-OpenSSH_9.9\r\n")
            chunk = bytes(range(256)) * 256
            while True:
                conn.sendall(chunk)
    except OSError:
        pass


def read_message(conn):
    head = b""
    while len(head) < 4:
        more = conn.recv(4 - len(head))
        if not more:
            return None
        head += more
    (length,) = struct.unpack(">I", head)
    body = b""
    while len(body) < length:
        more = conn.recv(length - len(body))
        if not more:
            return None
        body += more
    return body


def ssh_string(data):
    return struct.pack(">I", len(data)) + data


def serve_agent(mode, directory):
    path = os.path.join(directory, "agent.sock")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(8)
    mark(directory, "listening")
    while True:
        conn, _ = listener.accept()
        mark(directory, "accepted")
        threading.Thread(target=agent_session, args=(mode, directory, conn), daemon=True).start()


def agent_session(mode, directory, conn):
    blob = b""
    if mode == "agent-no-sign":
        with open(os.path.join(directory, "key.pub")) as f:
            blob = base64.b64decode(f.read().split()[1])
    while True:
        msg = read_message(conn)
        if msg is None:
            return
        mark(directory, "asked")
        if mode == "agent-silent":
            continue
        if msg[0] == 11:  # list the keys
            reply = bytes([12]) + struct.pack(">I", 1) + ssh_string(blob) + ssh_string(b"test key")
            conn.sendall(struct.pack(">I", len(reply)) + reply)
        elif msg[0] == 13:  # sign: never answered
            mark(directory, "sign-asked")
        else:
            conn.sendall(struct.pack(">I", 1) + bytes([5]))


def main():
    mode, directory = sys.argv[1], sys.argv[2]
    if mode.startswith("agent-"):
        serve_agent(mode, directory)
    else:
        serve_tcp(mode, directory)


if __name__ == "__main__":
    main()
