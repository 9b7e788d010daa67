#!/usr/bin/env python3
"""A stand-in for SQL Server's front door, for the tests of Varid's link to SQL Server.

It answers TDS connections far enough to see what a client sends before and during its
login, and prints it, one fact a line:

  connection N                      a TCP connection was accepted
  pre-login encryption: ON          the client's ENCRYPTION byte (OFF, ON, NOT_SUP, REQ)
  tls handshake                     the client began TLS inside the pre-login exchange
  login7 tds version: 7.4           a TDS 7 login came; then its fields:
  login name: / password length: / password as given: yes|no / server name: / database: /
  integrated security: yes|no       (SSPI: the client asked for Kerberos or NTLM)
  tds5 login (password in clear)    a TDS 4.2/5.0 login came, whose password is not hidden
  closed by the client              the client ended the connection

What it does with each connection (--mode):
  login     answer the pre-login (ENCRYPTION = --encryption), read the login, then close it
            or refuse it (--refuse NUMBER MESSAGE, as SQL Server refuses: 18456, 4060)
  prelogin  close as soon as the pre-login packet has arrived (a forwarder whose far end is
            down)
  silent    accept and never answer (a server that hangs)

With --browser it also answers SQL Server's browser service (UDP, --browser-port, 1434 by
default) for --instance, naming the TCP port it listens on, as a named instance does.

    tds_peer.py --port N [--host H] [--mode login|prelogin|silent] [--connections K]
                [--encryption off|on|not_sup|req] [--refuse NUMBER MESSAGE]
                [--expect-password P] [--timeout S] [--browser --instance NAME]

It ends after --connections connections (1 by default) have ended, or after --timeout
seconds without a new connection; "no connection" when none came at all. It never
completes a login: a whole transfer needs a TDS endpoint that executes statements.
"""
import argparse
import socket
import struct
import sys
import threading

ENCRYPTION = {"off": 0, "on": 1, "not_sup": 2, "req": 3}
NAMES_BY_BYTE = {0: "OFF", 1: "ON", 2: "NOT_SUP", 3: "REQ"}


def say(text):
    print(text, flush=True)


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError("closed")
        data += chunk
    return data


def read_packet(conn):
    head = read_exact(conn, 8)
    kind, _status, length = struct.unpack(">BBH", head[:4])
    return kind, read_exact(conn, max(0, length - 8))


def prelogin_options(body):
    """The options of a pre-login packet, by token."""
    options = {}
    i = 0
    while i < len(body) and body[i] != 0xFF:
        token, offset, length = struct.unpack(">BHH", body[i:i + 5])
        options[token] = body[offset:offset + length]
        i += 5
    return options


def prelogin_reply(encryption):
    # VERSION (6 bytes) and ENCRYPTION (1 byte), then the terminator.
    options = struct.pack(">BHH", 0x00, 11, 6) + struct.pack(">BHH", 0x01, 17, 1) + b"\xff"
    data = options + bytes([15, 0, 0x07, 0xD0, 0, 0]) + bytes([encryption])
    return struct.pack(">BBHHBB", 0x04, 0x01, 8 + len(data), 0, 1, 0) + data


def unobfuscate(raw):
    out = bytearray()
    for b in raw:
        b ^= 0xA5
        out.append(((b & 0x0F) << 4) | (b >> 4))
    return bytes(out)


def field(body, index, password=False):
    offset, count = struct.unpack("<HH", body[36 + 4 * index: 40 + 4 * index])
    raw = body[offset: offset + 2 * count]
    if password:
        raw = unobfuscate(raw)
    return raw.decode("utf-16-le", "replace")


def tds_version(body):
    v = struct.unpack("<I", body[4:8])[0]
    return {0x70000000: "7.0", 0x71000000: "7.1", 0x71000001: "7.1", 0x72090002: "7.2",
            0x730A0003: "7.3", 0x730B0003: "7.3", 0x74000004: "7.4"}.get(v, "0x%08x" % v)


def refusal(number, message, server="PEER"):
    """A login refused as SQL Server refuses it: an ERROR token, then DONE with its error bit."""
    def us(text):
        return struct.pack("<H", len(text)) + text.encode("utf-16-le")

    def b(text):
        return struct.pack("<B", len(text)) + text.encode("utf-16-le")

    body = struct.pack("<iBB", number, 1, 14) + us(message) + b(server) + b("") + struct.pack("<i", 1)
    tokens = b"\xaa" + struct.pack("<H", len(body)) + body
    tokens += b"\xfd" + struct.pack("<HHQ", 0x0002, 0, 0)
    return struct.pack(">BBHHBB", 0x04, 0x01, 8 + len(tokens), 0, 1, 0) + tokens


def browser(sock, instance, tcp_port, stop):
    sock.settimeout(0.5)
    while not stop.is_set():
        try:
            data, addr = sock.recvfrom(1024)
        except socket.timeout:
            continue
        except OSError:
            return
        say("browser asked for instance %s" % data[1:].split(b"\0")[0].decode("ascii", "replace"))
        text = ("ServerName;PEER;InstanceName;%s;IsClustered;No;Version;15.0.2000.5;tcp;%d;;" % (instance, tcp_port)).encode("ascii")
        sock.sendto(b"\x05" + struct.pack("<H", len(text)) + text, addr)


def serve(conn, a):
    if a.mode == "silent":
        try:
            while conn.recv(4096):
                pass  # read and never answer
        except (socket.timeout, OSError):
            pass
        say("closed by the client")
        return
    kind, body = read_packet(conn)
    if kind == 0x12:  # pre-login
        options = prelogin_options(body)
        if 0x01 in options and options[0x01]:
            say("pre-login encryption: %s" % NAMES_BY_BYTE.get(options[0x01][0], str(options[0x01][0])))
        if a.mode == "prelogin":
            return
        conn.sendall(prelogin_reply(ENCRYPTION[a.encryption]))
        kind, body = read_packet(conn)
        if kind == 0x12 and body[:1] == b"\x16":
            say("tls handshake")
            return
    elif kind == 0x02:
        say("tds5 login (password in clear)")
        return
    if kind == 0x02:
        say("tds5 login (password in clear)")
        return
    if kind != 0x10:
        say("no login packet (type %d)" % kind)
        return
    say("login7 tds version: %s" % tds_version(body))
    user = field(body, 1)
    password = field(body, 2, password=True)
    say("login name: %s" % user)
    say("password length: %d" % len(password))
    if a.expect_password is not None:
        say("password as given: %s" % ("yes" if password == a.expect_password else "no"))
    say("server name: %s" % field(body, 4))
    say("database: %s" % field(body, 8))
    sspi_length = struct.unpack("<H", body[80:82])[0] if len(body) >= 82 else 0
    say("integrated security: %s" % ("yes" if sspi_length else "no"))
    if a.refuse:
        conn.sendall(refusal(int(a.refuse[0]), a.refuse[1]))
        try:
            conn.recv(1)  # until the client gives up
        except (socket.timeout, OSError):
            pass


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--mode", choices=["login", "prelogin", "silent"], default="login")
    p.add_argument("--connections", type=int, default=1)
    p.add_argument("--encryption", choices=list(ENCRYPTION), default="not_sup")
    p.add_argument("--browser", action="store_true")
    p.add_argument("--browser-port", type=int, default=1434)
    p.add_argument("--instance", default="SQLEXPRESS")
    p.add_argument("--expect-password", default=None)
    p.add_argument("--timeout", type=float, default=60)
    p.add_argument("--refuse", nargs=2, metavar=("NUMBER", "MESSAGE"),
                   help="answer the login with this error, as SQL Server does")
    a = p.parse_args()

    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind((a.host, a.port))
    tcp.listen(4)
    tcp.settimeout(a.timeout)
    stop = threading.Event()
    if a.browser:
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        udp.bind((a.host, a.browser_port))
        threading.Thread(target=browser, args=(udp, a.instance, a.port, stop), daemon=True).start()
    say("listening on %s port %d" % (a.host, a.port))
    served = 0
    try:
        while served < a.connections:
            try:
                conn, _ = tcp.accept()
            except socket.timeout:
                if served == 0:
                    say("no connection")
                    return 1
                break
            served += 1
            say("connection %d" % served)
            conn.settimeout(a.timeout)
            try:
                serve(conn, a)
            except (EOFError, ConnectionResetError):
                say("closed by the client")
            except (socket.timeout, struct.error, OSError) as e:
                say("broken connection: %s" % e)
            finally:
                conn.close()
            # After the connections asked for, a short wait shows whether another came.
            tcp.settimeout(a.timeout if served < a.connections else 1.5)
        if served == a.connections:
            try:
                conn, _ = tcp.accept()
                say("connection %d (more than expected)" % (served + 1))
                try:
                    kind, _body = read_packet(conn)
                    say({0x02: "tds5 login (password in clear)", 0x10: "a second login packet",
                         0x12: "a second pre-login"}.get(kind, "packet type %d" % kind))
                except (EOFError, OSError, struct.error):
                    pass
                conn.close()
            except (socket.timeout, OSError):
                pass
    finally:
        stop.set()
        tcp.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
