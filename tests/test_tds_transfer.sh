#!/usr/bin/env bash
# Whole transfers through the production path: varid, QODBC, unixODBC and Debian's FreeTDS
# to tests/tds_server.py, a TDS endpoint that runs what arrives on an SQLite main database.
# Each case runs the same branch twice, once with the main database behind the endpoint and
# once as an embedded file, and compares what the two main databases hold afterwards.
#   test_tds_transfer.sh VARID_BIN
set -uo pipefail
varid="$1"
bin="$(dirname "$varid")"
here="$(cd "$(dirname "$0")" && pwd)"
export QT_QPA_PLATFORM=offscreen
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! odbcinst -q -d 2>/dev/null | grep -q '^\[FreeTDS\]'; then
  echo "SKIP: the FreeTDS ODBC driver is not registered (scripts/setup installs tdsodbc)"; exit 0
fi
export HOME="$work/user" ODBCINI="$work/odbc.ini" FREETDSCONF="$work/freetds.conf" VARID_JOURNAL_DIR="$work/journals"
mkdir -p "$HOME"; : > "$ODBCINI"; : > "$FREETDSCONF"
free() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

"$bin/varid-demo" "$work/demo" --rows 6 > /dev/null || { echo "FAIL: no demo"; exit 1; }

# fresh NAME: a branch home against the endpoint (NAME) and its twin on embedded files (NAME.emb).
fresh() {
  rm -rf "$work/$1" "$work/$1.emb"
  mkdir -p "$work/$1"
  cp "$work/demo/local.db" "$work/$1/local.db"
  cp "$work/demo/main.db" "$work/$1/main.db"
  cp -r "$work/demo" "$work/$1.emb"
}
# endpoint NAME [options]: the endpoint on NAME's main database; its port in $port.
endpoint() {
  local name="$1"; shift
  port=$(free)
  if [ "$endpointPid" != 0 ]; then kill "$endpointPid" 2>/dev/null; wait "$endpointPid" 2>/dev/null; fi
  python3 "$here/tds_server.py" --main "$work/$name/main.db" --port "$port" --record "$work/$name/record.txt" "$@" \
    > "$work/$name/endpoint.out" 2>&1 &
  endpointPid=$!
  for _ in $(seq 50); do grep -q listening "$work/$name/endpoint.out" 2>/dev/null && break; sleep 0.1; done
  printf 'GLServerIP:127.0.0.1,%s\r\nServerName:localhost\r\nAdminName:sa\r\nAdminPass:1\r\nInterval:30\r\nTimeOpen:9:00\r\nTimeClose:19:00\r\nStart:60\r\nGLAliasName:MainDb\r\nLocalAliasName:local.db\r\n' \
    "$port" > "$work/$name/Path.ini"
  chmod 600 "$work/$name/Path.ini"
}
endpointPid=0
# both NAME ARGS...: the same command on both homes; exits in $rcTds and $rcEmb.
both() {
  local name="$1"; shift
  timeout 120 "$varid" "$@" --home "$work/$name" > "$work/$name/out.txt" 2>&1; rcTds=$?
  "$varid" "$@" --home "$work/$name.emb" > "$work/$name.emb/out.txt" 2>&1; rcEmb=$?
}
# same NAME WHAT: the two main databases hold the same rows (but for the ids the main
# database makes itself and the time of the last exchange).
same() {
  local file="${3:-main.db}"
  python3 - "$work/$1.emb/$file" "$work/$1/$file" "$2" <<'EOF' || fail "$2: the databases ($file) differ"
import sqlite3, sys
a, b = sqlite3.connect(sys.argv[1]), sqlite3.connect(sys.argv[2])
own = {"BL_NID", "PRO_NID", "O_NID", "AVL_NID", "KTO_EXPORT"}
bad = 0
for (t,) in a.execute("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"):
    cols = [r[1] for r in a.execute("SELECT * FROM pragma_table_info(?)", (t,)) if r[1].upper() not in own]
    q = "SELECT %s FROM %s" % (",".join(cols), t)
    ra, rb = sorted(map(repr, a.execute(q))), sorted(map(repr, b.execute(q)))
    if ra != rb:
        bad += 1
        print("  %s: %d rows embedded, %d through FreeTDS" % (t, len(ra), len(rb)))
        for x in sorted(set(ra) ^ set(rb))[:4]:
            print("    %s %s" % ("embedded" if x in ra else "FreeTDS ", x[:240]))
print("== %s: %s" % (sys.argv[3], "the same rows" if not bad else "%d tables differ" % bad))
sys.exit(1 if bad else 0)
EOF
}
has() { grep -qF -- "$3" "$work/$1/$2" || fail "$1: no \"$3\" in $2"; }

from=$(date -d '-5 day' +%d.%m.%Y); to=$(date -d '-1 day' +%d.%m.%Y)
# A plain --once between 23:30 and 2:00 is the night run of the five days before today, which
# leaves today's attendance out: the runs by day say --new, so the test holds at any hour.

# --- A first run, a night run, the act and a repair --------------------------------------
fresh run
endpoint run
both run --once --new
[ "$rcTds" = 0 ] && [ "$rcEmb" = 0 ] || fail "first run: exit $rcTds through FreeTDS, $rcEmb embedded"
same run "a first run"
has run record.txt "login	sa	MainDb	7.4	all"   # Varid requires encryption: the whole link is TLS
both run --once --period "$from" "$to"
[ "$rcTds" = 0 ] && [ "$rcEmb" = 0 ] || fail "night run: exit $rcTds through FreeTDS, $rcEmb embedded"
same run "a night run"
both run --act "$from" "$to"
diff "$work/run.emb/out.txt" "$work/run/out.txt" > /dev/null && echo "== the act: the same lines" \
  || { fail "the act differs"; diff "$work/run.emb/out.txt" "$work/run/out.txt" | head; }
# A day the main database holds wrong: a ledger entry of the branch's gone, one of its own.
day=$(sqlite3 "$work/run/main.db" "SELECT substr(G_DATA,1,10) FROM GL_BOOK ORDER BY G_DATA DESC LIMIT 1")
for h in run run.emb; do
  sqlite3 "$work/$h/main.db" "DELETE FROM GL_BOOK WHERE G_NID=(SELECT min(G_NID) FROM GL_BOOK WHERE substr(G_DATA,1,10)='$day');
    INSERT INTO GL_BOOK (G_NID, G_DATA, G_KTO, G_SUMMA, G_NEW_OLD) VALUES ('GMAINONLY', '$day 00:00:00', 'F0007', 1, 'OLD');"
done
both run --repair "$(date -d "$day" +%d.%m.%Y)" GL_BOOK
[ "$rcTds" = 0 ] && [ "$rcEmb" = 0 ] || fail "repair: exit $rcTds through FreeTDS, $rcEmb embedded"
[ "$(sqlite3 "$work/run/main.db" "SELECT count(*) FROM GL_BOOK WHERE G_NID='GMAINONLY'")" = 0 ] \
  || fail "repair: the main database's own entry is still there"
same run "a repair of $day"

# --- Typed values: what SQL Server would receive ------------------------------------------
# Every value a parameter of its own type, never in the text: texts NVARCHAR, dates date-times,
# amounts exact decimals. A Kazakh name, a character beyond the Basic Multilingual Plane, a
# quote, a "%1" and a 4,000-character note arrive as they are; a Kazakh key is found again by
# its lookup (a second run of the day updates the attendance row instead of adding one).
fresh typed
name='Әлия Ұлы ҒҚҢӨҮҺІ әғқңөұүһі 𝄞'
note="O'Brien %1 $(python3 -c "print('ж' * 3984)")"
staff='Әлия Қасымқызы'
client=$(sqlite3 "$work/typed/local.db" "SELECT B_K_NID FROM BILET WHERE B_NEW_OLD='NEW' LIMIT 1") # one that goes up
for h in typed typed.emb; do
  sqlite3 "$work/$h/local.db" "UPDATE KLIENT SET K_FIO='$name', K_PROCHEE='${note//\'/\'\'}' WHERE K_NID='$client';
    UPDATE ONOFF SET OO_NAME='$staff';"
done
endpoint typed
both typed --once --new
both typed --once --new
[ "$rcTds" = 0 ] || fail "typed: exit $rcTds"
same typed "Kazakh letters, a quote, %1, a long note, run twice"
[ "$(sqlite3 "$work/typed/main.db" "SELECT K_FIO FROM KLIENT WHERE K_NID='$client'")" = "$name" ] \
  || fail "typed: the Kazakh name did not arrive as it is"
[ "$(sqlite3 "$work/typed/main.db" "SELECT K_PROCHEE FROM KLIENT WHERE K_NID='$client'")" = "$note" ] \
  || fail "typed: the long note did not arrive as it is"
[ "$(sqlite3 "$work/typed/main.db" "SELECT count(*) FROM ONOFF WHERE OO_NAME='$staff'")" = 1 ] \
  || fail "typed: the attendance row under a Kazakh name was not found again"
rpcs="$(grep -c '^rpc' "$work/typed/record.txt")"
untyped="$(grep '^rpc' "$work/typed/record.txt" | grep -cE ' (VARCHAR|CHAR|FLTN|TEXT|NTEXT)=')"
echo "== typed values: $rpcs requests with values, $untyped with a value not NVARCHAR, DATETIME, DECIMAL or INT"
[ "$untyped" = 0 ] || { fail "typed: values went untyped"; grep '^rpc' "$work/typed/record.txt" | grep -E ' (VARCHAR|FLTN)=' | head -3 | cut -c1-300; }
grep -q "@P[0-9]* DECIMALN(38,10)=" "$work/typed/record.txt" || fail "typed: no amount as an exact decimal"
grep -q "@P[0-9]* DATETIME2=" "$work/typed/record.txt" || fail "typed: no date as a date-time"
if grep '^batch' "$work/typed/record.txt" | grep -q "KF0007-"; then fail "typed: a key written into a batch's text"; fi

# --- Encryption as the endpoint offers it ----------------------------------------------------
for offer in on req; do
  fresh "enc$offer"
  endpoint "enc$offer" --encryption "$offer"
  both "enc$offer" --once --new
  [ "$rcTds" = 0 ] || fail "endpoint $offer: exit $rcTds"
  has "enc$offer" record.txt "login	sa	MainDb	7.4	all"
  same "enc$offer" "a run over TLS, the endpoint at $offer"
done
fresh notsup
endpoint notsup --encryption not_sup
timeout 60 "$varid" --check --home "$work/notsup" > "$work/notsup/out.txt" 2>&1
[ $? = 1 ] || fail "not_sup: --check should fail"
has notsup out.txt "сервер не поддерживает шифрование"

# --- Refused rows and a lost link ------------------------------------------------------------
# A row the main database refuses is the branch's "Ошибка! " line, its date in Errors.txt and
# its mark (it is not sent again by day), and the run goes on (exit 1): a duplicate key, a
# duplicate in a unique index, a constraint, a null, a value too long, a trigger's own error.
for number in 2627 2601 547 515 8152 50000; do
  fresh "refused$number"
  endpoint "refused$number" --fail "Ins_BILET\b=$number"
  timeout 120 "$varid" --once --new --home "$work/refused$number" > "$work/refused$number/out.txt" 2>&1; rc=$?
  echo "== tickets refused with $number: exit $rc"
  [ "$rc" = 1 ] || fail "refused $number: exit $rc"
  has "refused$number" out.txt "Ошибка! Записи на ГлС отк. билета"
  has "refused$number" out.txt "-----   Конец передачи"
  [ -s "$work/refused$number/Logs/Errors.txt" ] || fail "refused $number: no date in Errors.txt"
  [ "$(sqlite3 "$work/refused$number/local.db" "SELECT count(*) FROM BILET WHERE B_NEW_OLD='NEW'")" = 0 ] \
    || fail "refused $number: a refused ticket was not marked"
done
# A database that cannot go on breaks the step off (exit 2): the rows stay "NEW" and the next
# run sends them once. A deadlock, a lock time-out, a full log, a full file group, a read-only
# database, an I/O error, the connection dropped in the middle of a request.
for number in 1205 1222 9002 1105 3906 823 drop; do
  fresh "lost$number"
  endpoint "lost$number" --fail "Ins_BILET=$number"
  waiting=$(sqlite3 "$work/lost$number/local.db" "SELECT count(*) FROM BILET WHERE B_NEW_OLD='NEW'")
  timeout 120 "$varid" --once --new --home "$work/lost$number" > "$work/lost$number/out.txt" 2>&1; rc=$?
  echo "== the tickets' write failing with $number: exit $rc"
  [ "$rc" = 2 ] || fail "$number: exit $rc"
  has "lost$number" out.txt "-----   Обрыв связи"
  [ "$(sqlite3 "$work/lost$number/local.db" "SELECT count(*) FROM BILET WHERE B_NEW_OLD='NEW'")" = "$waiting" ] \
    || fail "$number: a ticket was marked without its copy"
  endpoint "lost$number"
  both "lost$number" --once --new
  [ "$rcTds" = 0 ] || fail "after $number: exit $rcTds"
  same "lost$number" "the run after $number"
done

# A login the main server refuses: nothing runs (exit 2), and the next run sends everything once.
for number in 18456 4060; do
  fresh "login$number"
  endpoint "login$number" --fail "^login sa=$number"
  timeout 120 "$varid" --once --new --home "$work/login$number" > "$work/login$number/out.txt" 2>&1; rc=$?
  echo "== the login refused with $number: exit $rc"
  [ "$rc" = 2 ] || fail "login $number: exit $rc"
  has "login$number" out.txt "$([ $number = 18456 ] && echo "Login failed for user 'sa'" || echo 'Cannot open database "MainDb"')"
  endpoint "login$number"
  both "login$number" --once --new
  [ "$rcTds" = 0 ] || fail "after the refused login $number: exit $rcTds"
  same "login$number" "the run after a refused login ($number)"
done

# --- The branch's own database on SQL Server too ------------------------------------------------
# Both databases behind endpoints, the local one with a SQL login from Link.ini: the run leaves
# both as the embedded path leaves them, and the application lock turns a second Varid on the
# same branch database away while the first holds it.
fresh local
endpoint local
localPid=$endpointPid; endpointPid=0
cp "$work/local/local.db" "$work/local/branch.db"
localPort=$(free)
python3 "$here/tds_server.py" --main "$work/local/branch.db" --port "$localPort" --record "$work/local/branch-record.txt" \
  > "$work/local/branch-endpoint.out" 2>&1 &
branchPid=$!
for _ in $(seq 50); do grep -q listening "$work/local/branch-endpoint.out" 2>/dev/null && break; sleep 0.1; done
sed -i "2s/.*/ServerName:127.0.0.1,$localPort\r/; 10s/.*/LocalAliasName:LocalDb\r/" "$work/local/Path.ini"
printf 'LocalLogin: sa\nLocalPass: 1\n' > "$work/local/Link.ini"; chmod 600 "$work/local/Link.ini"
timeout 120 "$varid" --once --new --home "$work/local" > "$work/local/out.txt" 2>&1; rcTds=$?
"$varid" --once --new --home "$work/local.emb" > "$work/local.emb/out.txt" 2>&1
[ "$rcTds" = 0 ] || { fail "both on SQL Server: exit $rcTds"; tail -3 "$work/local/out.txt"; }
cp "$work/local/branch.db" "$work/local/local.db"   # the branch's database as the endpoint holds it
same local "both databases through FreeTDS: the main one"
same local "both databases through FreeTDS: the branch's" local.db
# The lock: a service on the branch database holds it; a second home's --check is turned away.
rm -rf "$work/second" && mkdir -p "$work/second" && cp "$work/local/Path.ini" "$work/local/Link.ini" "$work/second/"
"$varid" --headless --home "$work/local" > "$work/local/headless.txt" 2>&1 &
service=$!
for _ in $(seq 100); do grep -q "sp_getapplock" "$work/local/branch-record.txt" 2>/dev/null && [ "$(grep -c sp_getapplock "$work/local/branch-record.txt")" -ge 2 ] && break; sleep 0.1; done
sleep 1
timeout 60 "$varid" --check --home "$work/second" > "$work/second/out.txt" 2>&1; rc=$?
echo "== a second Varid on the same branch database while a service holds it: exit $rc"
[ "$rc" = 3 ] || fail "the lock: a second Varid got exit $rc"
has second out.txt "Varid уже работает с базой филиала LocalDb"
kill -TERM "$service" 2>/dev/null; wait "$service" 2>/dev/null
timeout 60 "$varid" --check --home "$work/second" > "$work/second/out.txt" 2>&1; rc=$?
[ "$rc" = 0 ] || fail "the lock: not given back when the service ended (exit $rc)"
kill "$branchPid" 2>/dev/null; wait "$branchPid" 2>/dev/null
# sp_getapplock's 1 is a lock granted after a wait: held, as 0 is, not taken by another.
python3 "$here/tds_server.py" --main "$work/local/branch.db" --port "$localPort" --applock-granted 1 \
  > "$work/local/branch-endpoint.out" 2>&1 &
branchPid=$!
for _ in $(seq 50); do grep -q listening "$work/local/branch-endpoint.out" 2>/dev/null && break; sleep 0.1; done
timeout 60 "$varid" --check --home "$work/second" > "$work/second/out.txt" 2>&1; rc=$?
echo "== the application lock granted after a wait (sp_getapplock 1): exit $rc"
[ "$rc" = 0 ] || { fail "the lock: a grant after a wait read as taken (exit $rc)"; cat "$work/second/out.txt"; }
kill "$branchPid" "$localPid" 2>/dev/null

[ "$endpointPid" != 0 ] && kill "$endpointPid" 2>/dev/null
[ "$failures" = 0 ] && echo "test_tds_transfer: held" || { echo "test_tds_transfer: $failures failed"; exit 1; }
