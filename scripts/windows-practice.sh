#!/usr/bin/env bash
# A whole practice with the Windows program (build-windows/deploy/quorvane, from scripts/windows.sh) under Wine,
# worked from the keyboard as a teacher would: the practice simulator plays the server and the examinee, the
# program runs in a fresh Wine prefix on a private Xvfb screen, and xdotool types into the window that Wine
# draws. Each step is checked in the simulator's request log; the screenshots and logs go to
# ${OUT:-out/windows-practice}. At the end nothing in the Wine prefix (the registry files included) may hold the
# class password or a key half in clear, nor the login token in its wire form, and Wine's stderr may not
# report an unhandled exception. Exits 1 when a step fails, 77
# (skipped) without the Windows SDK and program of scripts/windows.sh (QUORVANE_WINDOWS_BUILD names another
# build of it). `ctest -L wine` runs it with the simulator of its build (PRACTICE_SERVER).
#   bash scripts/windows-practice.sh
#   SCREEN=1366x768 DPI=144 bash scripts/windows-practice.sh   # another screen size; Windows' scale (144: 150 %)
# ODD_TITLES=1: the first unit of every student holds the simulator's odd titles (--odd-titles: 885 Chinese
# characters, emoji around a dash, a U+FFFD, a single letter), whose key half is fetched four times at once,
# as no key half is cached in a fresh prefix.
# REPEAT=N: the whole practice N times, each with a fresh simulator and a fresh Wine prefix (a copy of one made
# once), into $OUT/run-01 ...; prints each run's verdict and how many passed, exits 1 when one failed.
# PROGRAM=.../quorvane.exe: another build's program.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$REPO"
skip_without_windows_program
PROGRAM=${PROGRAM:-$WINDOWS_PROGRAM}
[ -f "$PROGRAM" ] || fail "no Windows program $PROGRAM"
[ -n "${PREFIX_TEMPLATE:-}" ] || bash scripts/setup.sh --windows # a repeated run has it from the first

OUT=$(mkdir -p "${OUT:-out/windows-practice}" && realpath "${OUT:-out/windows-practice}")
rm -rf "${OUT:?}"/*

REPEAT=${REPEAT:-1}
if [ "$REPEAT" -gt 1 ]; then
  need_simulator
  export PRACTICE_SERVER PREFIX_TEMPLATE=$OUT/wine-prefix-template
  (wine_env "$PREFIX_TEMPLATE" && wine_boot && timeout 60 "$WINESERVER" -w) || fail "the Wine prefix is made"
  passed=0
  for run in $(seq -w 1 "$REPEAT"); do
    if OUT=$OUT/run-$run REPEAT=1 bash "$0" > "$OUT/run-$run.log" 2>&1; then
      passed=$((passed + 1))
      echo "run $run: passed ($(grep -c '^PASS' "$OUT/run-$run.log") steps)"
      rm -rf "$OUT/run-$run/wine-prefix" # 700 MB; a failed run's is kept
    else
      echo "run $run: FAILED: $(grep -m1 '^FAIL' "$OUT/run-$run.log" || tail -n1 "$OUT/run-$run.log")"
      grep -h 'Unhandled' "$OUT/run-$run/stderr.log" 2> /dev/null | sed 's/^/     /' || true
    fi
  done
  rm -rf "$PREFIX_TEMPLATE"
  echo "$passed of $REPEAT runs passed; each run's output in $OUT/run-NN.log, its files in $OUT/run-NN/"
  [ "$passed" -eq "$REPEAT" ]
  exit
fi
SERVER_LOG=$OUT/server.log CLIENT_LOG=$OUT/client.log STDERR=$OUT/stderr.log
# Values that appear nowhere else, so that finding one in the prefix means it was stored in clear.
PASSWORD=pw-$(openssl rand -hex 8)
CAPTCHA=$(printf '%04d' $((RANDOM % 10000)))

PASSED=0
count() { grep -Ec -- "$2" "$1" 2> /dev/null || true; }
pass() { PASSED=$((PASSED + 1)); echo "PASS $PASSED: $1"; }
on_failure() {
  [ -z "${DISPLAY:-}" ] || import -window root "$OUT/failed.png" 2> /dev/null || true
  echo "-- last requests and relay frames (server.log):"; tail -n 8 "$SERVER_LOG" || true
  echo "-- last debug lines (stderr.log):"; tail -n 8 "$STDERR" || true
  grep 'Unhandled' "$STDERR" 2> /dev/null && sleep 5 && sed -n '/^Backtrace:/,/^Modules:/p' "$OUT/winedbg.txt"
}
# Waits up to ${4:-30} seconds until ${5:-1} lines of file $2 match the extended regular expression $3.
wait_for() {
  local deadline=$((SECONDS + ${4:-30}))
  until [ "$(count "$2" "$3")" -ge "${5:-1}" ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$1 (no line /$3/ in $(basename "$2") within ${4:-30} s)"
    [ -z "$CLIENT_PID" ] || kill -0 "$CLIENT_PID" 2> /dev/null || fail "$1 (the program has ended)"
    sleep 0.2
  done
  pass "$1"
}
shot() { import -window root "$OUT/$1.png"; echo "     screenshot $1.png"; }
keys() { xdotool key --delay 150 "$@"; sleep 0.5; }

start_simulator "$OUT/practice-server" "$SERVER_LOG" --examinee --examinee-delay 2000 \
  --password "$PASSWORD" --captcha-digits "$CAPTCHA" ${ODD_TITLES:+--odd-titles}
start_xvfb "$OUT" "${SCREEN:-1920x1080}x24"
wine_env "$OUT/wine-prefix"
if [ -n "${PREFIX_TEMPLATE:-}" ]; then
  cp -a "$PREFIX_TEMPLATE" "$WINEPREFIX"
else
  wine_boot || fail "the Wine prefix is made"
fi

if [ -n "${DPI:-}" ]; then
  "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$DPI" /f > /dev/null 2>&1
  timeout 60 "$WINESERVER" -w || true # the setting is read when the next program starts
fi
# A crash ends the program with Wine's line on stderr and winedbg's report with the backtrace in
# winedbg.txt (the debugger Windows starts is a batch file that sends it there) instead of a dialog that
# waits for a click.
"$WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f > /dev/null 2>&1
printf 'C:\\windows\\system32\\winedbg.exe --auto %%1 %%2 > %s\\winedbg.txt 2>&1\r\n' "$(winpath "$OUT")" \
  > "$OUT/debugger.bat"
"$WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
  /d "$(winpath "$OUT")\\debugger.bat %ld %ld" /f > /dev/null 2>&1

"$WINE" "$PROGRAM" --api-origin "$(client_conf api-origin)" --client-key-half "$(client_conf client-key-half)" \
  --ca-certs "$(winpath "$(realpath "$(client_conf ca-certs)")")" --log-file "$(winpath "$CLIENT_LOG")" \
  > /dev/null 2> "$STDERR" &
CLIENT_PID=$!

# Start-up: the debug lines reach stderr while the program runs, the first frame among them.
wait_for "debug lines on stderr while the program runs (its first frame)" "$STDERR" \
  '^\[quorvane\.app\] First frame [0-9]+ ms' 90
wait_for "the version check" "$SERVER_LOG" 'GET /admin/config/version 200 code 0'
wait_for "the login screen asks for a captcha" "$SERVER_LOG" 'POST /base/captcha 200 code 0'
WINDOW=""
for _ in $(seq 1 50); do
  WINDOW=$(xdotool search --onlyvisible --name '^Quorvane$' 2> /dev/null | head -n1) && [ -n "$WINDOW" ] && break
  sleep 0.2
done
[ -n "$WINDOW" ] || fail "the program's window is shown"
sleep 2 # the captcha picture arrives
shot 01-login

# Sign in: the focus starts in the password field; Tab to the captcha field, Tab past the picture to the
# login button, Enter.
xdotool windowfocus --sync "$WINDOW" 2> /dev/null || true
xdotool type --delay 80 "$PASSWORD"
keys Tab
xdotool type --delay 80 "$CAPTCHA"
shot 02-login-typed
keys Tab Tab Return
wait_for "sign-in with the typed password and captcha" "$SERVER_LOG" 'POST /base/teacher/login 200 code 0'

# The home screen loads the login code and joins the relay a second later; the examinee is there already.
wait_for "the teacher joins the relay" "$SERVER_LOG" 'relay joined by a "?teacher'
wait_for "the examinee confirms the pairing" "$SERVER_LOG" 'relay frame from the examinee: confirm'
sleep 2
shot 03-home-paired

# Pull: Tab from the head image to the pull button, Space; the roster opens with the keyboard on its grid's
# first cell.
keys Tab space
wait_for "the exam is pulled" "$SERVER_LOG" 'GET /teacher/exam/pull 200 code 0'
sleep 2
shot 04-roster

# The first student's practice: the examinee gets the units, chooses one after two seconds, and the questions
# come, are decrypted and go to the examinee. End moves to the row's action cell, Return presses its button.
keys End Return
wait_for "the practice starts with the examinee's view at the top" "$SERVER_LOG" \
  'relay frame from the teacher: animate 0'
wait_for "the student's units are fetched" "$SERVER_LOG" 'GET /teacher/exam/units 200 code 0'
wait_for "the units go to the examinee" "$SERVER_LOG" 'relay frame from the teacher: select_start'
shot 05-waiting
wait_for "the examinee chooses a unit" "$SERVER_LOG" 'relay frame from the examinee: select_done'
wait_for "the unit's questions are fetched" "$SERVER_LOG" 'GET /teacher/exam/questions 200 code 0'
wait_for "the questions go to the examinee" "$SERVER_LOG" 'relay frame from the teacher: question'
sleep 2
shot 06-questions

# The timer: back on the pull button once the dialogs have gone, Tab to the start button, Space.
keys Tab space
wait_for "the timer starts" "$SERVER_LOG" 'relay frame from the teacher: timer start'
sleep 3
shot 07-timer-running

# The pull button while a unit is current asks whether the examinee has finished; "是" (focused) stops the
# timer, reports the unit complete and pulls again.
keys shift+Tab space
sleep 1
shot 08-confirm
keys Return
wait_for "the timer stops" "$SERVER_LOG" 'relay frame from the teacher: timer stop'
wait_for "the unit is reported complete" "$SERVER_LOG" 'POST /teacher/unit/complete 200 code 0'
wait_for "the exam is pulled again" "$SERVER_LOG" 'GET /teacher/exam/pull 200 code 0' 20 2
sleep 2
shot 09-roster-after
keys Escape
sleep 1
shot 10-home-after

# Once signed in (before it, the stored login that a fresh prefix lacks is refused as expired), no request was
# refused, and no failure reached the debug lines.
if sed -n '/POST \/base\/teacher\/login 200 code 0/,$p' "$SERVER_LOG" | grep -E ' [0-9]+ code [1-9]'; then
  fail "every request after the sign-in answered with code 0"
fi
if grep -E 'Error in |失败' "$STDERR"; then fail "no failure in the debug lines"; fi
if grep 'Unhandled' "$STDERR"; then fail "no unhandled exception on Wine's stderr"; fi
pass "no refused request after the sign-in, no failure in the debug lines, no unhandled exception"

# The program ends, and the Wine server writes the registry files as it ends after its last program; then no
# secret may be found in clear in the prefix or in the debug lines.
kill "$CLIENT_PID" 2> /dev/null || true
wait "$CLIENT_PID" 2> /dev/null || true
CLIENT_PID=""
timeout 60 "$WINESERVER" -w || fail "the Wine server ends after the program"
python3 - "$WINEPREFIX" "$SIMULATOR_DIR/class.json" "$PASSWORD" "$CLIENT_LOG" "$STDERR" << 'EOF' \
  || fail "no secret in clear in the Wine prefix or the debug lines"
import base64, json, os, re, sys
prefix, class_file, password, *logs = sys.argv[1:]
halves = json.load(open(class_file))
secrets = {"class password": password.encode()}
for name in ("client_key_half", "server_key_half"):
    secrets[name + " (Base64)"] = halves[name].encode()
    secrets[name + " (bytes)"] = base64.b64decode(halves[name])

def forms(value):
    """The ways a stored value shows in a file: as is, as UTF-16 text, as the hex of a registry file."""
    yield value
    if all(b < 128 for b in value):
        yield value.decode().encode("utf-16-le")
    yield value.hex().encode()
    yield ",".join(f"{b:02x}" for b in value).encode()

def is_dpapi_blob(text):
    blob = base64.b64decode(text + b"=" * (-len(text) % 4))
    return len(blob) > 60 and blob[:4] == b"\x01\0\0\0" and blob[20:24] == b"\x01\0\0\0"

def files():
    yield from logs
    for folder, _, names in os.walk(prefix):  # drive Z: (the machine's root) is a link and not followed
        yield from (os.path.join(folder, name) for name in names)

found, stored, protected = [], False, False
for path in files():
    if os.path.islink(path) or not os.path.isfile(path):
        continue
    name = os.path.basename(path)
    data = open(path, "rb").read()
    if name.endswith(".reg"):
        data = re.sub(rb"\\\r?\n\s*", b"", data)  # registry files break long hex values across lines
        stored = stored or b'"teacher_data"' in data
        # The login token and the cached key half are DPAPI blobs: version 1, the provider's id (Windows' own,
        # or Wine's), then version 1 of the master key.
        values = re.findall(rb'(?:"cachedK2"="|\\"token\\":\\")([A-Za-z0-9+/=]+)', data)
        protected = protected or (len(values) >= 2 and all(is_dpapi_blob(value) for value in values))
    for what, value in secrets.items():
        if any(form in data or form.upper() in data for form in forms(value)):
            found.append(f"{what} in {path}")
    # The login token goes over the wire as 48 hex digits.
    if name.endswith(".reg") and re.search(rb'"teacher_data"=[^\n]*[0-9a-f]{48}', data):
        found.append(f"the login token in {path}")
print("\n".join(found) if found else "no secret found in clear")
if not stored or not protected:
    print("the registry holds no login record (teacher_data) or no DPAPI blob: the check saw nothing stored")
sys.exit(1 if found or not stored or not protected else 0)
EOF
pass "the login stored as DPAPI blobs; no password, key half or token in clear in the Wine prefix (registry files included) or the debug lines"
echo "all $PASSED steps passed; screenshots and logs in $OUT"
