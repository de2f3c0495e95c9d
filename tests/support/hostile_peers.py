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

SSH modes, a real SSH server (Debian's python3-paramiko) with the host key
DIR/host_key that lets in any key and misbehaves once asked to run a
command; the command is written to DIR/command:
  close-without-eof  writes "out" and "err" lines, sends exit status N for a
                     command "exit N" (none otherwise), then closes the
                     channel without an end of file; the connection stays
  close-unanswered   the same, but never answers the request to run the
                     command
  other-stream       writes "out", 4 MiB of data of extended type 2 (not
                     standard error), then a second later "err", exit
                     status 0, end of file and close
  late-other-stream  0.2 s after the request to run the command was
                     answered: writes "remote-out", one packet of extended
                     type 2, exit status 0, end of file and close
  late-close-without-eof
                     0.2 s after the request was answered: writes
                     "remote-out", exit status 0 and closes the channel
                     without an end of file
  late-status        0.2 s after the request was answered: writes
                     "remote-out" and an end of file; 0.5 s later exit
                     status 3 (none if the client has closed the channel
                     by then) and close, as for a command that closes its
                     output before it ends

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


SSH_MODES = ("close-without-eof", "close-unanswered", "other-stream", "late-other-stream",
             "late-close-without-eof", "late-status")


def serve_ssh(mode, directory):
    import paramiko

    host_key = paramiko.Ed25519Key(filename=os.path.join(directory, "host_key"))

    class Server(paramiko.ServerInterface):
        def __init__(self):
            self.command = None
            self.asked = threading.Event()

        def check_channel_request(self, kind, chanid):
            if kind == "session":
                return paramiko.OPEN_SUCCEEDED
            return paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

        def get_allowed_auths(self, username):
            return "publickey"

        def check_auth_publickey(self, username, key):
            return paramiko.AUTH_SUCCESSFUL

        def check_channel_exec_request(self, channel, command):
            self.command = command.decode("utf-8", "replace")
            self.asked.set()
            return True

    def send_extended(channel, kind, data):
        """sendall_stderr for extended data of any type."""
        while data:
            message = paramiko.Message()
            message.add_byte(paramiko.common.cMSG_CHANNEL_EXTENDED_DATA)
            message.add_int(channel.remote_chanid)
            message.add_int(kind)
            sent = channel._send(data, message)
            if sent == 0:
                raise EOFError("the channel closed")
            data = data[sent:]

    def session(conn):
        transport = paramiko.Transport(conn)
        transport.add_server_key(host_key)
        if mode == "close-unanswered":
            send = transport._send_user_message

            def send_unless_success(message):
                if message.asbytes()[:1] != paramiko.common.cMSG_CHANNEL_SUCCESS:
                    send(message)

            transport._send_user_message = send_unless_success
        server = Server()
        try:
            transport.start_server(server=server)
            channel = transport.accept(30)
            if channel is None or not server.asked.wait(30):
                return
            with open(os.path.join(directory, "command"), "w") as f:
                f.write(server.command)
            if mode.startswith("late-"):
                # The answer to the request goes out once the request
                # callback has returned; this comes well after it.
                time.sleep(0.2)
                channel.sendall(b"remote-out\n")
                if mode == "late-other-stream":
                    send_extended(channel, 2, b"on a stream of its own\n")
                    channel.send_exit_status(0)
                    channel.shutdown_write()
                elif mode == "late-close-without-eof":
                    channel.send_exit_status(0)
                    channel.eof_sent = True
                else:
                    channel.shutdown_write()
                    time.sleep(0.5)
                    # A channel the client has closed already gets no
                    # status: the library answered its close at once.
                    if channel.closed:
                        return
                    channel.send_exit_status(3)
                channel.close()
                return
            channel.sendall(b"out\n")
            if mode == "other-stream":
                # More than the client's window: it must give the window back
                # for data it drops, or the rest never comes.
                send_extended(channel, 2, b"on a stream of its own\n" * (4 << 16))
                time.sleep(1)
                channel.sendall_stderr(b"err\n")
                channel.send_exit_status(0)
                channel.shutdown_write()
                channel.close()
                return
            channel.sendall_stderr(b"err\n")
            words = server.command.split()
            if len(words) == 2 and words[0] == "exit":
                channel.send_exit_status(int(words[1]))
            # The library sends an end of file before a close unless it
            # believes it has sent one already.
            channel.eof_sent = True
            channel.close()
        except Exception as e:  # a client that leaves early is no failure of ours
            print("session ended:", e, flush=True)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    write_port(directory, listener.getsockname()[1])
    while True:
        conn, _ = listener.accept()
        mark(directory, "accepted")
        threading.Thread(target=session, args=(conn,), daemon=True).start()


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
    elif mode in SSH_MODES:
        serve_ssh(mode, directory)
    else:
        serve_tcp(mode, directory)


if __name__ == "__main__":
    main()
