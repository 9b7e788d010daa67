#!/usr/bin/env bash
# The link to SQL Server as a branch's IT sets it up: `varid --check` (and --once,
# --headless) through QODBC, unixODBC and Debian's FreeTDS against tests/tds_peer.py, a
# stand-in for SQL Server's front door that reports what arrived: which port, which
# protocol, whether encryption was asked for, the login. The chain's own odbc.ini and
# freetds.conf are files of this test (ODBCINI, FREETDSCONF); every port is chosen free at
# run time, and the two fixed ones (1433 for a server given by address alone, 1434 for the
# browser service) are used only inside a network namespace of the test's own.
#   test_freetds.sh VARID_BIN
set -uo pipefail
varid="$1"
here="$(cd "$(dirname "$0")" && pwd)"
export QT_QPA_PLATFORM=offscreen

if [ "${2:-}" != --in-netns ]; then
  work="$(mktemp -d)"
  trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
else
  work="$3"
fi
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! odbcinst -q -d 2>/dev/null | grep -q '^\[FreeTDS\]'; then
  echo "SKIP: the FreeTDS ODBC driver is not registered (scripts/setup installs tdsodbc)"; exit 0
fi

# The chain's configuration, as IT writes it, seen by FreeTDS and unixODBC through these.
export HOME="$work/user" ODBCINI="$work/odbc.ini" FREETDSCONF="$work/freetds.conf" KRB5CCNAME="FILE:$work/no-ticket"
mkdir -p "$HOME" "$work/home"

free() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# ini SERVER [LOGIN PASSWORD [LOCALSERVER LOCALDB]]: the home's Path.ini (Windows-1251, CR LF).
ini() {
  printf 'GLServerIP:%s\r\nServerName:%s\r\nAdminName:%s\r\nAdminPass:%s\r\nInterval:'"${INTERVAL:-30}"'\r\nTimeOpen:9:00\r\nTimeClose:19:00\r\nStart:%s\r\nGLAliasName:MainDb\r\nLocalAliasName:%s\r\n' \
    "$1" "${4:-srv}" "${2:-branch_sa}" "${3:-secret}" "${START:-60}" "${5:-local.db}" > "${INIDIR:-$work/home}/Path.ini"
  chmod 600 "${INIDIR:-$work/home}/Path.ini"
}
link() { printf '%s\n' "$@" > "$work/home/Link.ini"; chmod 600 "$work/home/Link.ini"; }

peer() { # PORT, peer options...: a peer in the background, ready
  local port="$1"; shift
  rm -f "$work/peer.out"
  python3 "$here/tds_peer.py" --port "$port" --timeout 20 "$@" > "$work/peer.out" 2>&1 &
  peerPid=$!
  for _ in $(seq 50); do grep -q listening "$work/peer.out" 2>/dev/null && return; sleep 0.1; done
  fail "the peer did not start on $port"
}

# run NAME: varid --check against the peer; its output in $work/varid.out, exit in $rc.
run() {
  local name="$1"; shift
  local start; start=$(date +%s%N)
  timeout 60 "$varid" --check --home "$work/home" "$@" > "$work/varid.out" 2>&1
  rc=$?
  took=$(( ($(date +%s%N) - start) / 1000000000 ))
  [ "${SILENT:-}" ] && kill "$peerPid" 2>/dev/null
  wait "$peerPid" 2>/dev/null
  echo "== $name (exit $rc)"
  sed 's/^/  peer: /' "$work/peer.out"
  grep -E '^(main|local): |^Связь|^Path.ini|holds a password' "$work/varid.out" | sed 's/^/  varid: /'
}
has() { grep -qF -- "$2" "$work/peer.out" "$work/varid.out" || fail "$1: no \"$2\""; }
hasnt() { ! grep -qF -- "$2" "$work/peer.out" "$work/varid.out" || fail "$1: \"$2\" should not be there"; }

if [ "${2:-}" = --in-netns ]; then
  # The fixed ports, in a network of this test's own: nothing else listens here.
  ip link set lo up
  link "Encryption: request"
  ini "127.0.0.1"
  peer 1433
  run "an address alone reaches port 1433"
  has "address alone" "login7 tds version: 7.4"; has "address alone" "127.0.0.1 порт 1433"
  tcp=$(free)
  ini '127.0.0.1\VARIDTEST'
  peer "$tcp" --browser --instance VARIDTEST
  run "a named instance through the browser service"
  has "instance" "browser asked for instance VARIDTEST"; has "instance" "login7 tds version: 7.4"
  [ "$failures" = 0 ] && exit 0 || exit 1
fi

# The local database: an embedded file made by the demo.
"$(dirname "$varid")/varid-demo" "$work/demo" --rows 3 >/dev/null && cp "$work/demo/local.db" "$work/home/local.db"
: > "$ODBCINI"; : > "$FREETDSCONF"

# A service's first attempt comes a start delay and an interval after it starts: one minute
# here, at least, so the stop while its connect hangs is begun now and checked at the end.
hlPort=$(free)
mkdir -p "$work/hl" && cp "$work/home/local.db" "$work/hl/"
INIDIR="$work/hl" INTERVAL=1 START=1 ini "127.0.0.1,$hlPort"
printf 'LoginTimeout: 120\n' > "$work/hl/Link.ini"
python3 "$here/tds_peer.py" --port "$hlPort" --timeout 200 --mode silent > "$work/hl/peer.out" 2>&1 &
hlPeer=$!
"$varid" --headless --home "$work/hl" > "$work/hl/varid.out" 2>&1 &
hlPid=$!

# --- The server forms -------------------------------------------------------------------
# The peer cannot encrypt, so that it sees the login: the link asks for encryption without
# requiring it here (what it asks by default is shown further down).
link "Encryption: request"
p=$(free)
ini "127.0.0.1,$p" branch_sa 'a}b;c'
peer "$p" --expect-password 'a}b;c'
run "host,port"
for want in "connection 1" "login7 tds version: 7.4" "pre-login encryption: OFF" "login name: branch_sa" \
            "password as given: yes" "database: MainDb" "127.0.0.1 порт $p, база MainDb, логин branch_sa"; do
  has "host,port" "$want"
done
hasnt "host,port" "connection 2"; hasnt "host,port" 'a}b;c'

p=$(free)
printf 'GLServerIP:  127.0.0.1:%s  \r\nServerName:srv\r\nAdminName: branch_sa\r\nAdminPass:x\r\nInterval:30\r\nTimeOpen:9:00\r\nTimeClose:19:00\r\nStart:60\r\nGLAliasName: MainDb\r\nLocalAliasName: local.db\r\n' "$p" > "$work/home/Path.ini"
peer "$p" --expect-password x
run "host:port, blanks around the values"
has "host:port" "login name: branch_sa"; has "host:port" "password as given: yes"; has "host:port" "database: MainDb"

pDsn=$(free); pSect=$(free)
cat > "$ODBCINI" <<EOF
[VARIDMAIN]
Driver = FreeTDS
Server = 127.0.0.1
Port = $pDsn

[BOTHPLACES]
Driver = FreeTDS
Server = 127.0.0.1
Port = $pDsn
EOF
cat > "$FREETDSCONF" <<EOF
[global]
	tds version = auto
[varidsect]
	host = 127.0.0.1
	port = $pSect
[BOTHPLACES]
	host = 127.0.0.1
	port = $pSect
[oldsect]
	host = 127.0.0.1
	port = $pSect
	tds version = 7.3
	encryption = off
EOF
for server in "DSN=VARIDMAIN" "VARIDMAIN" "BOTHPLACES"; do
  ini "$server"
  peer "$pDsn"
  run "$server (an ODBC data source)"
  has "$server" "login7 tds version: 7.4"; has "$server" "DSN "; has "$server" "pre-login encryption: OFF"
done
ini "varidsect"
peer "$pSect"
run "varidsect (a freetds.conf section)"
has "section" "login7 tds version: 7.4"; has "section" "раздел [varidsect] freetds.conf"
# A section's own 7.x version and encryption are obeyed.
ini "oldsect"
peer "$pSect"
run "oldsect (its own version and encryption)"
has "oldsect" "login7 tds version: 7.3"; has "oldsect" "pre-login encryption: NOT_SUP"
has "oldsect" "шифрование off (freetds.conf [oldsect]"

ini "nosuchname-varid"
peerPid=0; : > "$work/peer.out"
run "a name defined nowhere"
[ "$rc" = 1 ] || fail "nowhere: exit $rc"
has "nowhere" "\"nosuchname-varid\" — не источник данных ODBC (искали в $ODBCINI"
has "nowhere" "не раздел freetds.conf (искали в $FREETDSCONF"

# [global] of freetds.conf reaches a server given by address: its port, and a TDS 5.0 that
# is not used.
pGlobal=$(free)
printf '[global]\n\tport = %s\n\ttds version = 5.0\n' "$pGlobal" > "$FREETDSCONF"
ini "127.0.0.1"
peer "$pGlobal"
run "an address alone, the port of [global]"
has "global" "login7 tds version: 7.4"; has "global" "127.0.0.1 порт $pGlobal"; hasnt "global" "tds5 login"
: > "$FREETDSCONF"; : > "$ODBCINI"; rm -f "$work/home/Link.ini"

# --- Never the password in clear, never a hang -------------------------------------------
p=$(free)
ini "127.0.0.1,$p"
peer "$p" --mode prelogin
run "a forwarder that closes after the pre-login"
[ "$rc" = 1 ] || fail "closed: exit $rc"
hasnt "closed" "tds5 login"; hasnt "closed" "login packet"

p=$(free)
ini "127.0.0.1,$p"
link "LoginTimeout: 2"
peer "$p" --mode silent
SILENT=1 run "a server that never answers, LoginTimeout 2"
[ "$rc" = 1 ] || fail "silent: exit $rc"
[ "$took" -le 10 ] || fail "silent: --check took $took s"
has "silent" "не ответил за время входа 2 с"
rm -f "$work/home/Link.ini"

# A stop while a connect waits for a silent server ends every mode within a few seconds.
# stopWhileConnecting MODE PID PEEROUT: PID is connecting (the peer saw it) when stopped.
stopWhileConnecting() {
  local mode="$1" pid="$2" seen=no ended=no start took
  for _ in $(seq 900); do grep -q "connection 1" "$3" && { seen=yes; break; }; sleep 0.1; done
  [ "$seen" = yes ] || fail "SIGTERM $mode: no connect reached the peer"
  sleep 0.5
  kill -TERM "$pid"
  start=$(date +%s)
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || { ended=yes; break; }; sleep 0.1; done
  took=$(( $(date +%s) - start ))
  echo "== SIGTERM while $mode connects: ended $ended after ${took} s"
  [ "$ended" = yes ] && [ "$took" -le 5 ] || { fail "SIGTERM $mode: still running after ${took} s"; kill -9 "$pid" 2>/dev/null; }
  wait "$pid" 2>/dev/null
}
for mode in --once --check; do
  p=$(free)
  ini "127.0.0.1,$p"
  link "LoginTimeout: 120"
  peer "$p" --mode silent
  "$varid" $mode --home "$work/home" > "$work/varid.out" 2>&1 &
  stopWhileConnecting "$mode" $! "$work/peer.out"
  kill "$peerPid" 2>/dev/null; wait "$peerPid" 2>/dev/null
done
rm -f "$work/home/Link.ini"

# --- Encryption ---------------------------------------------------------------------------
for setting in "require:ON" "request:OFF" "off:NOT_SUP"; do
  p=$(free)
  ini "127.0.0.1,$p"
  link "Encryption: ${setting%%:*}"
  peer "$p"
  run "Encryption: ${setting%%:*}"
  has "encryption ${setting%%:*}" "pre-login encryption: ${setting##*:}"
done
rm -f "$work/home/Link.ini"
for answer in on req; do
  p=$(free)
  ini "127.0.0.1,$p"
  peer "$p" --encryption "$answer"
  run "a server that encrypts ($answer)"
  has "server $answer" "tls handshake"; hasnt "server $answer" "login7"
done
p=$(free)
ini "127.0.0.1,$p"
peer "$p" --encryption not_sup --connections 2
run "a server that cannot encrypt"
[ "$rc" = 1 ] || fail "cannot encrypt: exit $rc"
has "cannot encrypt" "сервер не поддерживает шифрование"; has "cannot encrypt" "Encryption: request"
hasnt "cannot encrypt" "login7"

# --- The local server: Kerberos by default, a SQL login from Link.ini ----------------------
p=$(free)
ini "127.0.0.1,1" branch_sa secret "127.0.0.1,$p" LocalDb
peer "$p"
run "the local server, integrated login without a ticket"
[ "$rc" = 1 ] || fail "kerberos: exit $rc"
has "kerberos" "Локальный: 127.0.0.1 порт $p, база LocalDb, встроенный вход (Kerberos)"
has "kerberos" "нет билета Kerberos"; has "kerberos" "LocalLogin и LocalPass в Link.ini"
has "kerberos" "ГлС:       не проверялось"
p=$(free)
ini "127.0.0.1,1" branch_sa secret "127.0.0.1,$p" LocalDb
link "# the local server's SQL login" "LocalLogin: филиал7" "LocalPass: пароль" "Encryption: request"
peer "$p" --expect-password 'пароль'
run "the local server, a SQL login from Link.ini (UTF-8)"
has "local login" "login name: филиал7"; has "local login" "password as given: yes"; has "local login" "integrated security: no"
has "local login" "database: LocalDb"
rm -f "$work/home/Link.ini"

# --- Path.ini in UTF-8 and in Windows-1251 --------------------------------------------------
link "Encryption: request"
for encoding in UTF-8 WINDOWS-1251; do
  p=$(free)
  ini "127.0.0.1,$p" филиал7 пароль
  iconv -f UTF-8 -t "$encoding" "$work/home/Path.ini" > "$work/home/Path.tmp" && mv "$work/home/Path.tmp" "$work/home/Path.ini"
  chmod 600 "$work/home/Path.ini"
  peer "$p" --expect-password 'пароль'
  run "Path.ini in $encoding"
  has "$encoding" "login name: филиал7"; has "$encoding" "password length: 6"; has "$encoding" "password as given: yes"
  has "$encoding" "($([ $encoding = UTF-8 ] && echo UTF-8 || echo Windows-1251))"
done

rm -f "$work/home/Link.ini"

# --- Secrets --------------------------------------------------------------------------------
p=$(free)
ini "127.0.0.1,$p"
chmod 644 "$work/home/Path.ini"
peer "$p"
run "a Path.ini every local user can read"
has "mode 644" "Path.ini хранит пароль, и его может прочесть любой пользователь машины (права 644)"
iconv -f CP1251 -t UTF-8 "$work/home/Logs/"*.txt | grep -qF "Path.ini хранит пароль, и его может прочесть любой пользователь машины" \
  || fail "mode 644: no warning in the day's log"
hasnt "mode 644" "secret"
# The trace: the staff passwords that come down are ***, and the file is the user's alone.
cp -r "$work/demo" "$work/traced"
"$varid" --once --home "$work/traced" --trace "$work/traced/trace.txt" > /dev/null 2>&1
[ "$(stat -c %a "$work/traced/trace.txt")" = 600 ] || fail "trace: mode $(stat -c %a "$work/traced/trace.txt")"
grep -q "P_PASS" "$work/traced/trace.txt" || fail "trace: no staff statement traced"
if grep "P_PASS" "$work/traced/trace.txt" | grep -qE "'pw[0-9]*'"; then fail "trace: a staff password in clear"; fi
echo "== the trace: $(grep -c '\*\*\*' "$work/traced/trace.txt") values hidden, mode $(stat -c %a "$work/traced/trace.txt")"

# --- The server's own refusals, as --check prints them ---------------------------------------
refused() { # number, message, what --check must print
  local p; p=$(free)
  ini "127.0.0.1,$p" branch_sa x
  link "Encryption: off"
  peer "$p" --refuse "$1" "$2"
  run "refused $1"
  [ "$rc" = 1 ] || fail "refused $1: exit $rc"
  has "refused $1" "$3"; has "refused $1" "ГлС: 127.0.0.1 порт $p, база MainDb, логин branch_sa"
  rm -f "$work/home/Link.ini"
}
refused 18456 "Login failed for user 'branch_sa'." "Login failed for user 'branch_sa'."
refused 4060 'Cannot open database "MainDb" requested by the login. The login failed.' 'Cannot open database "MainDb" requested by the login.'
p=$(free)
ini "127.0.0.1,$p"
peerPid=0; : > "$work/peer.out"
run "no server there"
has "no server" "Unable to connect: Adaptive Server is unavailable or does not exist"

# The service begun at the top: its first attempt hangs on the silent peer, and a stop ends it.
stopWhileConnecting --headless "$hlPid" "$work/hl/peer.out"
grep -q "остановлено, пока база не отвечала" "$work/hl/varid.out" || fail "SIGTERM --headless: no word on standard error"
kill "$hlPeer" 2>/dev/null; wait "$hlPeer" 2>/dev/null

# --- The fixed ports, in a network namespace of the test's own --------------------------------
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && unshare -n true 2>/dev/null; then
  unshare -n bash "$0" "$varid" --in-netns "$work" || fail "the fixed ports (1433, 1434) in a namespace"
else
  echo "SKIP: ports 1433 and 1434 (an address alone, a named instance): no network namespace here"
fi

[ "$failures" = 0 ] && echo "test_freetds: held" || { echo "test_freetds: $failures failed"; exit 1; }
