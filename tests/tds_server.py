#!/usr/bin/env python3
"""A TDS endpoint for Varid's tests: SQL Server's wire protocol in front of an SQLite file.

    tds_server.py --main FILE.db --port N [--host H] [--encryption off|on|not_sup|req]
                  [--record FILE] [--fail PATTERN=ERRNO ...] [--timeout S]

It speaks what FreeTDS (through unixODBC and QODBC) sends for Varid: the pre-login (with TLS
inside TDS when encryption is negotiated, the whole link or the login only, as SQL Server
does), LOGIN7, SQL batches, RPC requests (sp_executesql, sp_prepare, sp_execute,
sp_prepexec, sp_unprepare) and transaction-manager requests. It executes them on FILE.db,
a database made from db/ (the stored procedures are the SYS_PROC rows the embedded path
runs), and answers with real TDS tokens: column metadata typed by the columns' declared
types (NVARCHAR, DECIMAL(19,4), DATETIME, INT, FLOAT), rows, DONE with counts, RETURNVALUE
for a prepared handle, RETURNSTATUS, and ERROR with SQL Server's number, state and class.

--record FILE writes every request decoded, one a line: "batch\t<text>", or
"rpc\t<name>\t<statement>\t@P1 NVARCHAR='...' | @P2 DATETIME='2010-03-05 00:00:00' ...", or
"tm\tbegin|commit|rollback", "login\t<user>\t<database>\t<tds version>\t<encryption>".

--fail PATTERN=ERRNO raises SQL Server's error ERRNO (2627, 547, 1205, 9002, ...) for every
statement whose text (or procedure name) matches the regular expression PATTERN, instead of
executing it; ERRNO "drop" closes the connection there, mid-request. A pattern that meets
"login USER DATABASE" refuses the login itself with ERRNO (18456, 4060).

It is a test instrument, not a server: one SQLite connection a client connection, SQLite's
locking for SQL Server's, no query plans, no permissions beyond a login that is always
accepted, T-SQL only as far as Varid's own texts need it (SET, BEGIN/COMMIT/ROLLBACK TRAN,
EXEC of a stored procedure with named arguments, DECLARE and EXEC @r = sp_getapplock, TOP,
IsNull, GetDate, dates written dd.mm.yyyy against date columns), no column length checks
(a value too long for its column is stored whole; --fail stands in for 8152), and error
numbers only for what SQLite itself refuses (2627 unique key, 515 null, 547 check) and
what --fail raises.
"""
import argparse
import datetime
import decimal
import os
import re
import socket
import sqlite3
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import traceback

ENCRYPTION = {"off": 0, "on": 1, "not_sup": 2, "req": 3}
NAMES_BY_BYTE = {0: "OFF", 1: "ON", 2: "NOT_SUP", 3: "REQ"}

# The class SQL Server gives each error number, as far as the tests raise them.
ERROR_CLASS = {2627: 14, 2601: 14, 547: 16, 515: 16, 8152: 16, 50000: 16, 1205: 13, 1222: 16,
               9002: 17, 1105: 17, 3906: 16, 823: 24, 824: 24, 605: 21, 18456: 14, 4060: 11, 208: 16,
               2812: 16, 102: 15}
ERROR_TEXT = {
    2627: "Violation of PRIMARY KEY constraint 'PK'. Cannot insert duplicate key in object 'dbo.T'.",
    2601: "Cannot insert duplicate key row in object 'dbo.T' with unique index 'IX'.",
    547: "The INSERT statement conflicted with the CHECK constraint \"CK\".",
    515: "Cannot insert the value NULL into column 'C', table 'T'; column does not allow nulls. INSERT fails.",
    8152: "String or binary data would be truncated.",
    50000: "Refused by a trigger.",
    1205: "Transaction (Process ID 52) was deadlocked on lock resources with another process and has been chosen as the deadlock victim. Rerun the transaction.",
    1222: "Lock request time out period exceeded.",
    9002: "The transaction log for database 'MainDb' is full due to 'LOG_BACKUP'.",
    1105: "Could not allocate space for object 'dbo.T' in database 'MainDb' because the 'PRIMARY' filegroup is full.",
    3906: "Failed to update database \"MainDb\" because the database is read-only.",
    823: "The operating system returned error 23(Data error (cyclic redundancy check).) to SQL Server during a read.",
    824: "SQL Server detected a logical consistency-based I/O error: incorrect checksum.",
    605: "Attempt to fetch logical page (1:224) in database 5 failed.",
    18456: "Login failed for user 'sa'.",
    4060: "Cannot open database \"MainDb\" requested by the login. The login failed.",
}


class SqlError(Exception):
    def __init__(self, number, message=None, abort_batch=False):
        super().__init__(message or ERROR_TEXT.get(number, "Error %d." % number))
        self.number = number
        self.message = message or ERROR_TEXT.get(number, "Error %d." % number)
        # SQL Server ends the batch (and its transaction) on these whatever XACT_ABORT says.
        self.abort_batch = abort_batch or number in (1205, 9002, 1105, 3906, 823, 824, 605)


class Dropped(Exception):
    """--fail ...=drop: the connection goes away mid-request."""


def say(text):
    print(text, flush=True)


# --- The wire ------------------------------------------------------------------------------

class Link:
    """The TDS stream of one client: packets over TCP, or over TLS once it is negotiated."""

    def __init__(self, sock):
        self.sock = sock
        self.tls = None
        self.inbio = self.outbio = None
        self.buf = b""
        self.packet_size = 4096

    def _more(self):
        if self.tls is not None:
            try:
                data = self.tls.read(65536)
                if data:
                    self.buf += data
                    return
            except ssl.SSLWantReadError:
                pass
            except ssl.SSLZeroReturnError:
                raise EOFError("closed")
            raw = self.sock.recv(65536)
            if not raw:
                raise EOFError("closed")
            self.inbio.write(raw)
            return
        raw = self.sock.recv(65536)
        if not raw:
            raise EOFError("closed")
        self.buf += raw

    def read(self, n):
        while len(self.buf) < n:
            self._more()
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def write(self, data):
        if self.tls is not None:
            self.tls.write(data)
            self.sock.sendall(self.outbio.read())
        else:
            self.sock.sendall(data)

    def read_packet(self):
        head = self.read(8)
        kind, status, length = struct.unpack(">BBH", head[:4])
        return kind, status, self.read(max(0, length - 8))

    def read_message(self):
        kind, status, body = self.read_packet()
        while not status & 0x01:
            _k, status, more = self.read_packet()
            body += more
        return kind, body

    def send(self, payload, kind=0x04):
        step = self.packet_size - 8
        chunks = [payload[i:i + step] for i in range(0, len(payload), step)] or [b""]
        out = b""
        for i, chunk in enumerate(chunks):
            last = i == len(chunks) - 1
            out += struct.pack(">BBHHBB", kind, 0x01 if last else 0x00, 8 + len(chunk), 0, (i + 1) & 0xFF, 0) + chunk
        self.write(out)

    def start_tls(self, context):
        """The TLS handshake, its records carried in pre-login packets as TDS has it."""
        inbio, outbio = ssl.MemoryBIO(), ssl.MemoryBIO()
        obj = context.wrap_bio(inbio, outbio, server_side=True)
        while True:
            try:
                obj.do_handshake()
                done = True
            except ssl.SSLWantReadError:
                done = False
            out = outbio.read()
            if out:
                self.sock.sendall(struct.pack(">BBHHBB", 0x12, 0x01, 8 + len(out), 0, 1, 0) + out)
            if done:
                break
            # The client wraps its records in pre-login packets while it expects an answer;
            # its last flight (TLS 1.3's Finished) may come bare, once it holds the link up.
            first = self.read(1)
            if first[0] == 0x12:
                head = first + self.read(7)
                length = struct.unpack(">H", head[2:4])[0]
                inbio.write(self.read(max(0, length - 8)))
            else:
                head = first + self.read(4)
                inbio.write(head + self.read(struct.unpack(">H", head[3:5])[0]))
        self.tls, self.inbio, self.outbio = obj, inbio, outbio

    def stop_tls(self):
        self.tls = self.inbio = self.outbio = None


def tls_context(workdir):
    cert, key = os.path.join(workdir, "cert.pem"), os.path.join(workdir, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=varid-tds-endpoint"], check=True, capture_output=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    # TLS 1.2 at most, as SQL Server has it for TDS 7.x (1.3 only with TDS 8): FreeTDS 1.3
    # keeps a TLS 1.3 Finished in its pre-login buffer and never sends it.
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    return context


# --- Tokens --------------------------------------------------------------------------------

def b_varchar(text):
    data = text.encode("utf-16-le")
    return struct.pack("<B", len(data) // 2) + data


def us_varchar(text):
    data = text.encode("utf-16-le")
    return struct.pack("<H", len(data) // 2) + data


def envchange(kind, new, old):
    body = struct.pack("<B", kind) + new + old
    return b"\xe3" + struct.pack("<H", len(body)) + body


def done(token=0xFD, status=0, count=None, curcmd=0xC1):
    if count is not None:
        status |= 0x10
    return struct.pack("<BHHQ", token, status, curcmd, count or 0)


def error_token(number, message, klass=None, state=1, server="VARIDTDS", proc="", line=1):
    klass = klass if klass is not None else ERROR_CLASS.get(number, 16)
    body = struct.pack("<iBB", number, state, klass) + us_varchar(message) + b_varchar(server) + b_varchar(proc)
    body += struct.pack("<i", line)
    return b"\xaa" + struct.pack("<H", len(body)) + body


COLLATION = bytes([0x19, 0x04, 0xD0, 0x00, 0x34])  # Cyrillic_General_CI_AS


class Col:
    """A result column: its TDS type, from the declared type of the column it shows."""

    def __init__(self, name, kind):
        self.name, self.kind = name, kind  # kind: int, float, decimal, datetime, text, longtext

    def metadata(self):
        flags = struct.pack("<IH", 0, 0x0009)  # user type; nullable, updatable unknown
        if self.kind == "int":
            info = b"\x26\x08"
        elif self.kind == "float":
            info = b"\x6d\x08"
        elif self.kind == "decimal":
            info = b"\x6a" + bytes([17, 38, 4])
        elif self.kind == "datetime":
            info = b"\x6f\x08"
        elif self.kind == "longtext":
            info = b"\xe7\xff\xff" + COLLATION
        else:
            info = b"\xe7" + struct.pack("<H", 8000) + COLLATION
        return flags + info + b_varchar(self.name)

    def value(self, v):
        if self.kind == "int":
            if v is None or v == "":
                return b"\x00"
            return b"\x08" + struct.pack("<q", int(float(v)))
        if self.kind == "float":
            if v is None or v == "":
                return b"\x00"
            return b"\x08" + struct.pack("<d", float(v))
        if self.kind == "decimal":
            if v is None or v == "":
                return b"\x00"
            d = decimal.Decimal(repr(v) if isinstance(v, float) else str(v)).quantize(decimal.Decimal("0.0001"),
                                                                                      rounding=decimal.ROUND_HALF_EVEN)
            scaled = int(d.scaleb(4))
            return bytes([17, 1 if scaled >= 0 else 0]) + abs(scaled).to_bytes(16, "little")
        if self.kind == "datetime":
            dt = parse_stored_date(v)
            if dt is None:
                return b"\x00"
            base = datetime.datetime(1900, 1, 1)
            days = (dt.date() - base.date()).days
            midnight = dt.replace(hour=0, minute=0, second=0, microsecond=0)
            ticks = round((dt - midnight).total_seconds() * 300)
            return b"\x08" + struct.pack("<iI", days, ticks)
        text = None if v is None else (v if isinstance(v, str) else
                                       (repr(v) if isinstance(v, float) else
                                        v.decode("latin-1") if isinstance(v, bytes) else str(v)))
        if self.kind == "longtext":
            if text is None:
                return b"\xff" * 8
            data = text.encode("utf-16-le")
            return struct.pack("<Q", len(data)) + (struct.pack("<I", len(data)) + data if data else b"") + b"\x00" * 4
        if text is None:
            return b"\xff\xff"
        data = text.encode("utf-16-le")
        return struct.pack("<H", len(data)) + data


def parse_stored_date(v):
    if v is None or v == "":
        return None
    if isinstance(v, (int, float)):
        return None
    for fmt in ("%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M:%S.%f", "%Y-%m-%d", "%d.%m.%Y %H:%M:%S", "%d.%m.%Y"):
        try:
            return datetime.datetime.strptime(str(v), fmt)
        except ValueError:
            pass
    return None


def storage_date(dt):
    return dt.strftime("%Y-%m-%d %H:%M:%S")


# --- Values that arrive (RPC parameters) ------------------------------------------------------

class Reader:
    def __init__(self, data, pos=0):
        self.data, self.pos = data, pos

    def take(self, n):
        out = self.data[self.pos:self.pos + n]
        if len(out) < n:
            raise ValueError("request ends early")
        self.pos += n
        return out

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def b_varchar(self):
        return self.take(2 * self.u8()).decode("utf-16-le")

    def at_end(self):
        return self.pos >= len(self.data)


TYPE_NAMES = {0x26: "INTN", 0x30: "TINYINT", 0x34: "SMALLINT", 0x38: "INT", 0x7F: "BIGINT", 0x68: "BITN",
              0x32: "BIT", 0x6D: "FLTN", 0x3E: "FLOAT", 0x3B: "REAL", 0x6F: "DATETIMN", 0x3D: "DATETIME",
              0x3A: "SMALLDATETIME", 0x6A: "DECIMALN", 0x6C: "NUMERICN", 0x6E: "MONEYN", 0x3C: "MONEY",
              0xE7: "NVARCHAR", 0xA7: "VARCHAR", 0xAF: "CHAR", 0xEF: "NCHAR", 0xA5: "VARBINARY",
              0xAD: "BINARY", 0x63: "NTEXT", 0x23: "TEXT", 0x22: "IMAGE", 0x28: "DATE", 0x29: "TIME",
              0x2A: "DATETIME2", 0x2B: "DATETIMEOFFSET", 0x24: "GUID", 0x1F: "NULL"}


def read_type_info(r):
    t = r.u8()
    info = {"type": t}
    if t in (0x30, 0x32, 0x34, 0x38, 0x7F, 0x3E, 0x3B, 0x3D, 0x3A, 0x3C, 0x7A, 0x1F):
        info["size"] = {0x30: 1, 0x32: 1, 0x34: 2, 0x38: 4, 0x7F: 8, 0x3E: 8, 0x3B: 4, 0x3D: 8, 0x3A: 4,
                        0x3C: 8, 0x7A: 4, 0x1F: 0}[t]
        info["fixed"] = True
    elif t in (0x26, 0x68, 0x6D, 0x6F, 0x6E, 0x24):
        info["size"] = r.u8()
    elif t in (0x6A, 0x6C):
        info["size"], info["precision"], info["scale"] = r.u8(), r.u8(), r.u8()
    elif t in (0xE7, 0xA7, 0xAF, 0xEF):
        info["size"] = r.u16()
        info["collation"] = r.take(5)
    elif t in (0xA5, 0xAD):
        info["size"] = r.u16()
    elif t in (0x63, 0x23):
        info["size"] = r.u32()
        info["collation"] = r.take(5)
    elif t == 0x22:
        info["size"] = r.u32()
    elif t == 0x28:
        pass
    elif t in (0x29, 0x2A, 0x2B):
        info["scale"] = r.u8()
    else:
        raise ValueError("type 0x%02x is not read here" % t)
    return info


def read_plp(r):
    total = struct.unpack("<Q", r.take(8))[0]
    if total == 0xFFFFFFFFFFFFFFFF:
        return None
    data = b""
    while True:
        n = r.u32()
        if n == 0:
            return data
        data += r.take(n)


def read_value(r, info):
    t = info["type"]
    if info.get("fixed"):
        raw = r.take(info["size"])
        if t in (0x30,):
            return raw[0]
        if t == 0x32:
            return raw[0]
        if t in (0x34, 0x38, 0x7F):
            return int.from_bytes(raw, "little", signed=True)
        if t == 0x3E:
            return struct.unpack("<d", raw)[0]
        if t == 0x3B:
            return struct.unpack("<f", raw)[0]
        if t == 0x3D:
            return datetime_value(raw)
        if t == 0x3A:
            days, minutes = struct.unpack("<HH", raw)
            return datetime.datetime(1900, 1, 1) + datetime.timedelta(days=days, minutes=minutes)
        if t == 0x3C:
            hi, lo = struct.unpack("<iI", raw)
            return decimal.Decimal((hi << 32) | lo).scaleb(-4)
        return None
    if t in (0xE7, 0xA7, 0xAF, 0xEF, 0xA5, 0xAD):
        if info["size"] == 0xFFFF:
            raw = read_plp(r)
        else:
            n = r.u16()
            raw = None if n == 0xFFFF else r.take(n)
        if raw is None:
            return None
        if t in (0xE7, 0xEF):
            return raw.decode("utf-16-le")
        if t in (0xA7, 0xAF):
            return raw.decode("cp1251")
        return raw
    if t in (0x63, 0x23, 0x22):
        size = r.u32()  # a parameter's text: its length and its bytes, no text pointer
        if size == 0xFFFFFFFF:
            return None
        raw = r.take(size)
        return raw.decode("utf-16-le") if t == 0x63 else raw.decode("cp1251") if t == 0x23 else raw
    n = r.u8()
    if n == 0:
        return None
    raw = r.take(n)
    if t == 0x26:
        return int.from_bytes(raw, "little", signed=True)
    if t == 0x68:
        return raw[0]
    if t == 0x6D:
        return struct.unpack("<d" if n == 8 else "<f", raw)[0]
    if t == 0x6F:
        if n == 4:
            days, minutes = struct.unpack("<HH", raw)
            return datetime.datetime(1900, 1, 1) + datetime.timedelta(days=days, minutes=minutes)
        return datetime_value(raw)
    if t in (0x6A, 0x6C):
        value = int.from_bytes(raw[1:], "little")
        d = decimal.Decimal(value).scaleb(-info["scale"])
        return d if raw[0] == 1 else -d
    if t == 0x6E:
        if n == 4:
            return decimal.Decimal(int.from_bytes(raw, "little", signed=True)).scaleb(-4)
        hi, lo = struct.unpack("<iI", raw)
        return decimal.Decimal((hi << 32) | lo).scaleb(-4)
    if t == 0x28:
        return datetime.datetime(1, 1, 1) + datetime.timedelta(days=int.from_bytes(raw, "little"))
    if t == 0x2A:
        scale = info.get("scale", 7)
        tlen = n - 3
        ticks = int.from_bytes(raw[:tlen], "little")
        days = int.from_bytes(raw[tlen:], "little")
        return datetime.datetime(1, 1, 1) + datetime.timedelta(days=days, microseconds=ticks * 10 ** (6 - scale)
                                                               if scale <= 6 else ticks // 10 ** (scale - 6))
    if t == 0x24:
        return raw.hex()
    return raw


def datetime_value(raw):
    days, ticks = struct.unpack("<iI", raw)
    return datetime.datetime(1900, 1, 1) + datetime.timedelta(days=days, milliseconds=round(ticks * 10 / 3))


def shown(v, info):
    name = TYPE_NAMES.get(info["type"], "0x%02x" % info["type"])
    if info["type"] in (0x6A, 0x6C):
        name += "(%d,%d)" % (info["precision"], info["scale"])
    elif info["type"] in (0xE7, 0xA7, 0xEF, 0xAF) and info["size"] == 0xFFFF:
        name += "(MAX)"
    if v is None:
        return name + "=NULL"
    if isinstance(v, datetime.datetime):
        return name + "='" + v.strftime("%Y-%m-%d %H:%M:%S.%f")[:-3] + "'"
    if isinstance(v, str):
        return name + "='" + v.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t") + "'"
    return name + "=" + str(v)


def to_storage(v):
    """A parameter as the embedded path stores it."""
    if isinstance(v, datetime.datetime):
        return storage_date(v)
    if isinstance(v, decimal.Decimal):
        return float(v)
    if isinstance(v, bytes):
        return v
    return v


# --- T-SQL, as far as Varid's texts go -----------------------------------------------------

def split_statements(text):
    out, cur, quote = [], [], False
    for ch in text:
        if ch == "'":
            quote = not quote
        if ch == ";" and not quote:
            out.append("".join(cur).strip())
            cur = []
        else:
            cur.append(ch)
    out.append("".join(cur).strip())
    return [s for s in out if s]


DATE_LITERAL = re.compile(r"'(\d{1,2})\.(\d{1,2})\.(\d{4})(?: (\d{1,2}):(\d{2})(?::(\d{2}))?)?'")


class Catalog:
    """The declared type of every column of the database, by name (Varid's names are unique
    to their tables), and the stored procedures."""

    def __init__(self, db):
        self.types = {}
        for (table,) in db.execute("SELECT name FROM sqlite_master WHERE type='table'").fetchall():
            for row in db.execute("SELECT name, type FROM pragma_table_info(?)", (table,)).fetchall():
                self.types.setdefault(row[0].upper(), row[1].upper())
        self.procs = {}
        try:
            for name, step, sql in db.execute("SELECT PROC_NAME, PROC_STEP, PROC_SQL FROM SYS_PROC ORDER BY PROC_NAME, PROC_STEP"):
                self.procs.setdefault(name.upper(), []).append(sql)
        except sqlite3.Error:
            pass

    def kind(self, column, values):
        decl = self.types.get(column.upper())
        if decl is None:
            # An expression: typed by what it holds.
            for v in values:
                if v is None:
                    continue
                if isinstance(v, int):
                    return "int"
                if isinstance(v, float):
                    return "float"
                return "longtext" if isinstance(v, str) and len(v) > 4000 else "text"
            return "text"
        if decl.startswith("DATETIME") or decl.startswith("DATE"):
            return "datetime"
        if decl.startswith("DECIMAL") or decl.startswith("NUMERIC") or decl.startswith("MONEY"):
            return "decimal"
        if decl.startswith("FLOAT") or decl.startswith("REAL"):
            return "float"
        if "INT" in decl:
            return "int"
        if decl == "TEXT" or any(isinstance(v, str) and len(v) > 4000 for v in values):
            return "longtext"
        return "text"

    def is_date(self, column):
        return self.types.get(column.upper(), "").startswith("DATE")

    def is_text(self, column):
        t = self.types.get(column.upper(), "")
        return "CHAR" in t or t == "TEXT"


def translate(sql, catalog):
    """A statement of Varid's T-SQL as SQLite runs it."""
    def date(m):
        before = sql[:m.start()]
        column = re.search(r"(\w+)\s*(?:=|<>|<=|>=|<|>)\s*$", before, re.I) or \
            re.search(r"(\w+)\s+between\s*$", before, re.I) or \
            re.search(r"(\w+)\s+between\s*'[^']*'\s*and\s*$", before, re.I)
        if not column or not catalog.is_date(column.group(1)):
            return m.group(0)
        d, mo, y, h, mi, s = m.groups()
        dt = datetime.datetime(int(y), int(mo), int(d), int(h or 0), int(mi or 0), int(s or 0))
        return "'" + storage_date(dt) + "'"

    out = DATE_LITERAL.sub(date, sql)
    out = re.sub(r"\bN'", "'", out)
    out = re.sub(r"\bIsNull\s*\(", "ifnull(", out, flags=re.I)
    out = re.sub(r"\bGetDate\s*\(\s*\)", "datetime('now','localtime')", out, flags=re.I)
    out = re.sub(r"\[(\w+)\]", r'"\1"', out)
    # Text + text: concatenation where both sides are text columns.
    out = re.sub(r"\b(\w+)\s*\+\s*(\w+)\b",
                 lambda m: "(%s||%s)" % (m.group(1), m.group(2))
                 if catalog.is_text(m.group(1)) and catalog.is_text(m.group(2)) else m.group(0), out)
    top = re.match(r"(?is)^\s*select\s+top\s+(\d+)\s+(.*)$", out)
    if top:
        out = "SELECT " + top.group(2) + " LIMIT " + top.group(1)
    return out


# --- A client's session ----------------------------------------------------------------------

APPLOCKS = {}
# What sp_getapplock returns when it grants a lock no one holds: 0 at once, 1 granted after
# waiting for another session to release it (both are success to SQL Server's callers).
GRANTED_STATUS = 0
APPLOCKS_GUARD = threading.Lock()


class Session:
    def __init__(self, args, link, number, record):
        self.args, self.link, self.number, self.record = args, link, number, record
        self.db = sqlite3.connect(args.main, timeout=10, isolation_level=None, check_same_thread=False)
        self.catalog = Catalog(self.db)
        self.nocount = False
        self.xact_abort = False
        self.implicit = False
        self.trancount = 0
        self.prepared = {}
        self.next_handle = 1
        self.descriptor = 0

    def close(self):
        if self.trancount:
            try:
                self.db.execute("ROLLBACK")
            except sqlite3.Error:
                pass
        with APPLOCKS_GUARD:
            for resource in [r for r, s in APPLOCKS.items() if s == self.number]:
                del APPLOCKS[resource]
        self.db.close()

    # Transactions.
    def begin(self):
        if self.trancount == 0:
            self.db.execute("BEGIN IMMEDIATE")
        self.trancount += 1

    def commit(self):
        if self.trancount == 0:
            raise SqlError(3902, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.")
        self.trancount -= 1
        if self.trancount == 0:
            self.db.execute("COMMIT")

    def rollback(self):
        if self.trancount:
            self.trancount = 0
            self.db.execute("ROLLBACK")

    def fail_for(self, text):
        for pattern in self.args.fail:
            target, _, number = pattern.rpartition("=")
            if re.search(target, text, re.I):
                if number == "drop":
                    raise Dropped()
                raise SqlError(int(number))
        return None

    # Statements: each returns a list of (columns, rows) results and a row count.
    def run_sqlite(self, sql, params):
        try:
            if self.implicit and self.trancount == 0 and re.match(r"(?i)\s*(insert|update|delete)", sql):
                self.begin()
            cur = self.db.execute(translate(sql, self.catalog), params)
            if cur.description is None:
                return None, cur.rowcount
            names = [d[0] for d in cur.description]
            rows = cur.fetchall()
            return (names, rows), len(rows)
        except sqlite3.IntegrityError as e:
            text = str(e)
            if "UNIQUE" in text:
                raise SqlError(2627, "Violation of PRIMARY KEY constraint. Cannot insert duplicate key: " + text)
            if "NOT NULL" in text:
                raise SqlError(515, "Cannot insert the value NULL: " + text)
            raise SqlError(547, "The statement conflicted with a constraint: " + text)
        except sqlite3.OperationalError as e:
            text = str(e)
            if "locked" in text or "busy" in text:
                raise SqlError(1222)
            if "no such table" in text:
                raise SqlError(208, "Invalid object name: " + text)
            raise SqlError(102, "Incorrect syntax: %s (%s)" % (text, sql))

    def execute(self, text, params, out, in_rpc=False):
        """A batch of T-SQL: its results appended to `out` as tokens (DONEINPROC for the
        statements of an RPC). Returns False when the batch ended on an error."""
        self.done_token = 0xFF if in_rpc else 0xFD
        variables = dict(params)
        # A procedure's number ("EXEC Ins_Klient;1") is no statement's end.
        text = re.sub(r"(?i)(\bEXEC(?:UTE)?\s+(?:@\w+\s*=\s*)?[\w.]+);\d+", r"\1", text)
        statements = split_statements(text)
        for i, stmt in enumerate(statements):
            last = i == len(statements) - 1
            # Within an RPC every statement's DONEINPROC says more: the RPC's DONEPROC ends it.
            more = 0 if last and not in_rpc else 0x01
            try:
                self.fail_for(stmt)
                self.statement(stmt, variables, out, more)
            except SqlError as e:
                if self.record:
                    self.record("error\t%d\t%s" % (e.number, e.message.replace("\n", " ")))
                out.append(error_token(e.number, e.message))
                if e.abort_batch or self.xact_abort:
                    self.rollback()
                    out.append(done(token=self.done_token, status=0x02 | (0x01 if in_rpc else 0)))
                    return False
                out.append(done(token=self.done_token, status=0x02 | more))
        return True

    def statement(self, stmt, variables, out, more):
        upper = stmt.upper()
        words = upper.split()
        if words[0] == "SET":
            option = words[1] if len(words) > 1 else ""
            value = words[-1] == "ON"
            if option == "NOCOUNT":
                self.nocount = value
            elif option == "XACT_ABORT":
                self.xact_abort = value
            elif option == "IMPLICIT_TRANSACTIONS":
                self.implicit = value
            out.append(done(token=self.done_token, status=more))
            return
        for pattern, action in ((r"BEGIN\s+TRAN(SACTION)?\b", self.begin),
                                (r"COMMIT(\s+TRAN(SACTION)?|\s+WORK)?(\s+\w+)?$", self.commit),
                                (r"ROLLBACK(\s+TRAN(SACTION)?)?(\s+\w+)?$", self.rollback)):
            if re.match(pattern, upper):
                action()
                out.append(done(token=self.done_token, status=more))
                return
        m = re.match(r"IF\s+@@TRANCOUNT\s*>\s*0\s+(COMMIT|ROLLBACK)", upper)
        if m:
            if self.trancount:
                self.commit() if m.group(1) == "COMMIT" else self.rollback()
            out.append(done(token=self.done_token, status=more))
            return
        m = re.match(r"(?is)DECLARE\s+(@\w+)\s+\w+", stmt)
        if m:
            variables[m.group(1)[1:].upper()] = None
            out.append(done(token=self.done_token, status=more))
            return
        # A procedure call, by EXEC or as a batch's first statement (what the driver sends).
        m = re.match(r"(?is)EXEC(?:UTE)?\s+(?:(@\w+)\s*=\s*)?([\w.]+)(?:;\d+)?\s*(.*)$", stmt) or \
            re.match(r"(?is)()(sp_\w+)\s*(.*)$", stmt)
        if m:
            status = self.call(m.group(2), m.group(3), variables, out, more)
            if m.group(1):
                variables[m.group(1)[1:].upper()] = status
            return
        self.run_bound(stmt, variables, out, self.done_token, more)

    def run_bound(self, stmt, variables, out, token, status):
        """A query or a write on SQLite, its @names bound from `variables` (a missing one is
        NULL); its rows and its DONE token appended to `out`."""
        names = {n.upper() for n in re.findall(r"@(\w+)", stmt)}
        params = {n: variables.get(n) for n in names}
        sql = re.sub(r"@(\w+)", lambda x: "@" + x.group(1).upper(), stmt)
        result, count = self.run_sqlite(sql, params)
        if result:
            self.result(result, out)
            out.append(done(token=token, status=status, count=count))
        else:
            out.append(done(token=token, status=status, count=None if self.nocount else max(count, 0)))

    def result(self, result, out):
        names, rows = result
        cols = [Col(n, self.catalog.kind(n, [r[i] for r in rows])) for i, n in enumerate(names)]
        out.append(b"\x81" + struct.pack("<H", len(cols)) + b"".join(c.metadata() for c in cols))
        for row in rows:
            out.append(b"\xd1" + b"".join(c.value(v) for c, v in zip(cols, row)))

    def arguments(self, text, variables):
        """EXEC's named arguments: @NAME = @var | 'literal' | number | NULL."""
        args = {}
        for m in re.finditer(r"@(\w+)\s*=\s*(@\w+|N?'(?:[^']|'')*'|[-+]?[\d.]+|NULL)", text, re.I):
            value = m.group(2)
            if value.startswith("@"):
                v = variables.get(value[1:].upper())
            elif value.upper() == "NULL":
                v = None
            elif value.lstrip("N").startswith("'"):
                v = value.lstrip("N")[1:-1].replace("''", "'")
            else:
                v = float(value) if "." in value else int(value)
            args[m.group(1).upper()] = v
        return args

    def call(self, name, text, variables, out, more=0):
        args = self.arguments(text, variables)
        lower = name.lower()
        if lower == "sp_getapplock":
            resource = str(args.get("RESOURCE"))
            with APPLOCKS_GUARD:
                holder = APPLOCKS.get(resource)
                if holder is None or holder == self.number:
                    APPLOCKS[resource] = self.number
                    status = GRANTED_STATUS if holder is None else 1
                else:
                    status = -1  # not granted within the time-out (0 here)
            self.proc_end(out, status, more)
            return status
        if lower.startswith("sp_datatype_info"):
            # What the driver asks of a type (SQLGetTypeInfo): the one row of datetime, which
            # is all QODBC reads (its precision).
            names = ["TYPE_NAME", "DATA_TYPE", "COLUMN_SIZE", "LITERAL_PREFIX", "LITERAL_SUFFIX", "CREATE_PARAMS",
                     "NULLABLE", "CASE_SENSITIVE", "SEARCHABLE", "UNSIGNED_ATTRIBUTE", "MONEY", "AUTO_INCREMENT",
                     "LOCAL_TYPE_NAME", "MINIMUM_SCALE", "MAXIMUM_SCALE", "SQL_DATA_TYPE", "SQL_DATETIME_SUB",
                     "NUM_PREC_RADIX", "INTERVAL_PRECISION"]
            row = ("datetime", 11, 23, "'", "'", None, 1, 0, 3, None, 0, None, "datetime", 3, 3, 9, 3, None, None)
            self.result((names, [row]), out)
            out.append(done(token=0xFF, status=0x01, count=1))
            self.proc_end(out, 0, more)
            return 0
        if lower == "sp_releaseapplock":
            with APPLOCKS_GUARD:
                if APPLOCKS.get(str(args.get("RESOURCE"))) == self.number:
                    del APPLOCKS[str(args.get("RESOURCE"))]
            self.proc_end(out, 0, more)
            return 0
        body = self.catalog.procs.get(name.upper())
        if body is None:
            raise SqlError(2812, "Could not find stored procedure '%s'." % name)
        self.fail_for(name)
        # The body's statements see the arguments as @NAME; a missing one is NULL.
        params = {k: to_storage(v) for k, v in args.items()}
        for sql in body:
            for stmt in split_statements(sql):
                self.fail_for(stmt)
                self.run_bound(stmt, params, out, 0xFF, 0x01)
        self.proc_end(out, 0, more)
        return 0

    def proc_end(self, out, status, more):
        """A procedure called from a batch ends with its status and DONEPROC; one called
        inside an RPC (sp_executesql, sp_prepexec) leaves only its DONEINPROC tokens, the
        RPC's own end says the rest."""
        if self.done_token == 0xFD:
            out.append(b"\x79" + struct.pack("<i", status))
            out.append(done(token=0xFE, status=more))


# --- Requests ----------------------------------------------------------------------------------

def skip_all_headers(body):
    total = struct.unpack("<I", body[:4])[0]
    if 4 <= total <= len(body):
        return body[total:], body[:total]
    return body, b""


def declared_names(decl):
    return [m.group(1).upper() for m in re.finditer(r"@(\w+)\s+[\w()., ]+?(?:,|$)", decl or "")]


def handle_rpc(session, body, out):
    body, _headers = skip_all_headers(body)
    r = Reader(body)
    length = r.u16()
    if length == 0xFFFF:
        proc = {1: "sp_cursor", 2: "sp_cursoropen", 7: "sp_cursorfetch", 9: "sp_cursorclose", 10: "sp_executesql",
                11: "sp_prepare", 12: "sp_execute", 13: "sp_prepexec", 15: "sp_unprepare"}.get(r.u16(), "proc?")
    else:
        proc = r.take(2 * length).decode("utf-16-le")
    r.u16()  # option flags
    params = []
    while not r.at_end() and r.data[r.pos] not in (0x80, 0xFF, 0xFE):
        name = r.b_varchar()
        status = r.u8()
        info = read_type_info(r)
        params.append((name, status, info, read_value(r, info)))
    values = [p[3] for p in params]

    def record(statement, typed):
        if session.record:
            session.record("rpc\t%s\t%s\t%s" % (proc, statement.replace("\n", " "),
                                                 " | ".join("@%s %s" % (n, shown(v, i)) for n, i, v in typed)))

    def finish(outputs=()):
        """An RPC ends as SQL Server ends it: its status, its output parameters, DONEPROC."""
        out.append(b"\x79" + struct.pack("<i", 0))
        for ordinal, name, value in outputs:
            out.append(returnvalue(name, value, ordinal))
        out.append(done(token=0xFE, status=0))

    def run(text, typed):
        record(text, typed)
        session.execute(text, {n: to_storage(v) for n, _i, v in typed}, out, in_rpc=True)

    def positional(names, rest):
        return [(names[k] if k < len(names) and not p[0] else (p[0].lstrip("@").upper() or "P%d" % (k + 1)), p[2], p[3])
                for k, p in enumerate(rest)]

    if proc == "sp_cursoropen":
        # What a statement that is not forward-only becomes (QODBC's own "SET QUOTED_IDENTIFIER
        # ON" after connecting): run here as it stands, with no cursor left open; a selection
        # through a server cursor is refused, so that the tests see one if Varid ever sends it.
        text = values[1]
        if re.match(r"(?is)\s*select\b", text):
            record(text, [])
            out.append(error_token(16954, "Server cursors are not served by this endpoint: %s" % text))
            out.append(done(token=0xFE, status=0x02))
            return
        run(text, [])
        finish([(k, p[0], 0 if k == 0 else (p[3] or 0)) for k, p in enumerate(params) if k != 1 and p[1] & 0x01])
        return
    if proc == "sp_executesql":
        run(values[0], positional(declared_names(values[1] if len(values) > 1 else ""), params[2:]))
        finish()
        return
    if proc in ("sp_prepare", "sp_prepexec"):
        decl, text = values[1], values[2]
        handle = session.next_handle
        session.next_handle += 1
        session.prepared[handle] = (text, declared_names(decl))
        if proc == "sp_prepare":
            record(text, [])
        else:
            run(text, positional(declared_names(decl), params[3:]))
        finish([(0, params[0][0], handle)])
        return
    if proc == "sp_execute":
        text, names = session.prepared.get(values[0], ("", []))
        run(text, positional(names, params[1:]))
        finish()
        return
    if proc == "sp_unprepare":
        session.prepared.pop(values[0] if values else None, None)
        record("", [])
        finish()
        return
    # A stored procedure by name.
    typed = [(p[0].lstrip("@").upper(), p[2], p[3]) for p in params]
    run("EXEC %s %s" % (proc, ", ".join("@%s=@%s" % (n, n) for n, _i, _v in typed)), typed)
    out.append(done(token=0xFE, status=0))


def returnvalue(name, handle, ordinal=0):
    body = struct.pack("<H", ordinal) + b_varchar(name or "") + b"\x01" + struct.pack("<IH", 0, 0) + b"\x26\x04"
    body += b"\x04" + struct.pack("<i", handle)
    return b"\xac" + body


def handle_tm(session, body, out):
    body, _headers = skip_all_headers(body)
    request = struct.unpack("<H", body[:2])[0]
    old = struct.pack("<Q", session.descriptor)
    if request == 5:  # begin
        session.begin()
        session.descriptor += 1
        new = struct.pack("<Q", session.descriptor)
        out.append(envchange(8, b"\x08" + new, b"\x00"))
        if session.record:
            session.record("tm\tbegin")
    elif request == 7:  # commit
        try:
            session.commit()
        except SqlError as e:
            out.append(error_token(e.number, e.message))
        session.trancount = 0
        out.append(envchange(9, b"\x00", b"\x08" + old))
        if session.record:
            session.record("tm\tcommit")
    elif request == 8:  # rollback
        session.rollback()
        out.append(envchange(10, b"\x00", b"\x08" + old))
        if session.record:
            session.record("tm\trollback")
    out.append(done())


def login_reply(database, packet_size):
    tokens = envchange(1, b_varchar(database), b_varchar("master"))
    tokens += envchange(7, bytes([5]) + COLLATION, b"\x00")
    tokens += envchange(4, b_varchar(str(packet_size)), b_varchar("4096"))
    ack = b"\x01" + bytes([0x74, 0x00, 0x00, 0x04]) + b_varchar("Microsoft SQL Server") + bytes([15, 0, 0x07, 0xD0])
    tokens += b"\xad" + struct.pack("<H", len(ack)) + ack
    tokens += done(status=0, curcmd=0)
    return tokens


def login_field(body, index):
    offset, count = struct.unpack("<HH", body[36 + 4 * index: 40 + 4 * index])
    return body[offset: offset + 2 * count].decode("utf-16-le", "replace")


def serve(conn, number, args, context, record):
    link = Link(conn)
    kind, body = link.read_message()
    if kind != 0x12:
        return
    client = 0
    i = 0
    while i < len(body) and body[i] != 0xFF:
        token, offset, length = struct.unpack(">BHH", body[i:i + 5])
        if token == 0x01 and length:
            client = body[offset]
        i += 5
    server = ENCRYPTION[args.encryption]
    # A server that can encrypt answers ON to a client that asks for it, as SQL Server does
    # (its own setting "off" only means it does not insist).
    answer = 1 if server == 0 and client in (1, 3) else server
    options = struct.pack(">BHH", 0x00, 11, 6) + struct.pack(">BHH", 0x01, 17, 1) + b"\xff"
    link.send(options + bytes([15, 0, 0x07, 0xD0, 0, 0]) + bytes([answer]))
    if answer == 2 and client in (1, 3):
        return  # the client ends it: it requires what this server cannot do
    if client == 2 and answer in (1, 3):
        return  # this server requires what the client cannot do
    # ON or REQ: the whole link is TLS. OFF: the login only (FreeTDS encrypts it even when
    # it said NOT_SUP), what follows in clear. NOT_SUP: nothing.
    whole = answer in (1, 3)
    login_only = answer == 0
    if whole or login_only:
        link.start_tls(context)
    kind, body = link.read_message()
    if kind != 0x10:
        return
    if login_only:
        link.stop_tls()
    tds = {0x74000004: "7.4", 0x730B0003: "7.3", 0x730A0003: "7.3", 0x72090002: "7.2", 0x71000001: "7.1",
           0x71000000: "7.1", 0x70000000: "7.0"}.get(struct.unpack("<I", body[4:8])[0], "?")
    packet_size = struct.unpack("<I", body[8:12])[0] or 4096
    database = login_field(body, 8) or "master"
    user = login_field(body, 1)
    if record:
        record("login\t%s\t%s\t%s\t%s" % (user, database, tds, "all" if whole else "login" if login_only else "none"))
    # --fail 'login=18456': the login refused as SQL Server refuses it (18456 a wrong login or
    # password, 4060 a database that cannot be opened); the pattern meets "login USER DATABASE".
    for pattern in args.fail:
        target, _, errno = pattern.rpartition("=")
        if errno.isdigit() and re.search(target, "login %s %s" % (user, database), re.I):
            if record:
                record("error\t%s\t%s" % (errno, "login refused"))
            text = ERROR_TEXT.get(int(errno), "Login failed.").replace("'sa'", "'%s'" % user).replace("MainDb", database)
            link.send(error_token(int(errno), text) + done(status=0x02, curcmd=0))
            return
    session = Session(args, link, number, record)
    link.send(login_reply(database, packet_size))
    link.packet_size = packet_size
    try:
        while True:
            kind, body = link.read_message()
            out = []
            try:
                if kind == 0x01:
                    text_body, _headers = skip_all_headers(body)
                    text = text_body.decode("utf-16-le")
                    if record:
                        record("batch\t" + text.replace("\n", " "))
                    session.execute(text, {}, out)
                elif kind == 0x03:
                    handle_rpc(session, body, out)
                elif kind == 0x0E:
                    handle_tm(session, body, out)
                elif kind == 0x06:  # attention: the client cancels
                    out.append(done(status=0x20))
                else:
                    out.append(error_token(102, "Request type %d is not served here." % kind) + done(status=0x02))
            except (ValueError, IndexError, struct.error) as e:
                if record:
                    record("unread\t%d\t%s" % (kind, body.hex()))
                out = [error_token(102, "The endpoint could not read the request: %s" % e), done(status=0x02)]
            link.send(b"".join(out))
    finally:
        session.close()


def main():
    p = argparse.ArgumentParser(description="A TDS endpoint in front of an SQLite file, for Varid's tests.")
    p.add_argument("--main", required=True, help="the SQLite database the requests run on")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--encryption", choices=list(ENCRYPTION), default="off")
    p.add_argument("--record", help="write every request decoded to this file, one a line")
    p.add_argument("--fail", action="append", default=[], metavar="PATTERN=ERRNO",
                   help="raise SQL Server's error ERRNO (or 'drop' the connection) on statements matching PATTERN")
    p.add_argument("--timeout", type=float, default=0, help="end after this many seconds without a client (0: never)")
    p.add_argument("--applock-granted", type=int, choices=[0, 1], default=0,
                   help="what sp_getapplock returns for a free lock: 0 granted at once, 1 granted after a wait")
    args = p.parse_args()
    global GRANTED_STATUS
    GRANTED_STATUS = args.applock_granted
    if not os.path.isfile(args.main):
        p.error("no database %s" % args.main)
    for f in args.fail:
        if "=" not in f:
            p.error("--fail wants PATTERN=ERRNO: %s" % f)

    workdir = tempfile.mkdtemp(prefix="tds-endpoint-")
    context = tls_context(workdir) if args.encryption != "not_sup" else None
    guard = threading.Lock()
    recfile = open(args.record, "a", encoding="utf-8") if args.record else None

    def record(line):
        with guard:
            recfile.write(line + "\n")
            recfile.flush()

    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind((args.host, args.port))
    tcp.listen(16)
    if args.timeout:
        tcp.settimeout(args.timeout)
    say("listening on %s port %d" % (args.host, args.port))
    number = 0
    try:
        while True:
            try:
                conn, _ = tcp.accept()
            except socket.timeout:
                break
            number += 1

            def run(c=conn, n=number):
                try:
                    serve(c, n, args, context, record if recfile else None)
                except (EOFError, ConnectionResetError, BrokenPipeError, Dropped, ssl.SSLError, OSError):
                    pass
                except Exception:  # a fault of the endpoint's own: shown, the client cut off
                    traceback.print_exc()
                finally:
                    c.close()

            threading.Thread(target=run, daemon=True).start()
    except KeyboardInterrupt:
        pass
    finally:
        tcp.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
