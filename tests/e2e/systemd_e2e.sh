#!/usr/bin/env bash
# The installed service under a real service manager: a machine of its own whose PID 1 is
# systemd (systemd-nspawn, booted over an overlay of / with its changes in memory and a private
# network of loopback only), where the service is installed as the README says, with a print
# queue that keeps every sheet, and then fed, stopped, started, killed, reinstalled and
# uninstalled through systemctl.
#
#   systemd_e2e.sh OUT VQXSRVC PELVANE LISTS_DIR SHEETCOPY [UNIT_ENVIRONMENT]
#
# OUT (an empty folder) gets machine.log (the machine's console and the steps' output),
# results.txt (one line per check, "ok NAME: what was seen" or "FAIL NAME: what was seen"),
# boot.txt (the seconds the boot took) and run.txt (the run's folder, machine name and control
# groups, all gone once the script has ended).
# Exit 0 when the machine booted and every check ran (results.txt tells how they went), 77 when
# this machine cannot run it (not root, no systemd-nspawn), else 1. The host is left as it was:
# the mounts live in a mount namespace of this run, the machine's processes in control groups
# of this run, which are emptied (SIGKILL at the end) and removed; every wait is bounded.
set -u

kMachineBootSeconds=60   # systemd in the machine up, from the start of systemd-nspawn
kHaltSeconds=15          # the machine's own shutdown, before it is killed

# ---------------------------------------------------------------------------------------------
# Inside the machine, at its console as root: the installation and the checks.
# ---------------------------------------------------------------------------------------------
scenario() {
  local dist=/root/vqx-dist prog=/opt/vqx account=vqxpager spool=/var/spool/vqx-sheets
  local ymd date
  ymd=$(date +%Y%m%d)
  date=$(date '+%d/%m/%y %H:%M')

  say() { printf '%s\n' "$*"; }
  step() { printf '== %s\n' "$*" >&2; }
  check() {  # check NAME OK_FLAG TEXT
    if [ "$2" = 1 ]; then say "ok $1: $3"; else say "FAIL $1: $3"; fi
  }
  # wait_for SECONDS COMMAND...: true once COMMAND succeeds, checked every 0.1 s.
  wait_for() {
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
      [ "$SECONDS" -ge "$end" ] && return 1
      sleep 0.1
    done
  }
  page() { printf '1908019 *CFSRES INC:S%s %s TREE DOWN P2 12 MAIN ST ALPHAVILLE MAP:ADL 45 B6,==LIMB QHB20_' "$1" "$date"; }
  # One datagram per page to the LAN input, from inside the machine's private network.
  send_pages() {
    local inc
    for inc in "$@"; do page "$inc" >/dev/udp/127.0.0.1/15167; done
  }
  event_log() { cat "$prog"/[Vv][Qq][Xx][Ss][Rr][Vv][Cc]-[Ee]vent[Ll]og-*.txt 2>/dev/null; }
  has_task() { [ -n "$(find "$prog" -maxdepth 1 -iname "TASK-$ymd-S$1.TXT" -print -quit)" ]; }
  main_pid() { systemctl show -P MainPID VQXService.service; }
  is_active() { [ "$(systemctl is-active VQXService.service)" = active ]; }
  listening() { [ -n "$(ss -Hlun 'sport = :15167')" ]; }
  serving() { is_active && listening; }
  # What became of the pages, as one line: the counts of pages without each thing, then the
  # first pages of each count that is not 0. One pass over the program folder's names, the
  # titles of the printed sheets (the queue keeps each job's title, the PDF's name, in
  # job-N.title) and the event log's "saved" lines of the Pelvane runs.
  tally() {
    awk -v ymd="$ymd" -v pages="$*" '
      function inc_of(s, head) {  # the incident number after head in s, or ""
        if (!match(s, head "[0-9]+")) return ""
        return substr(s, RSTART + length(head), RLENGTH - length(head))
      }
      function named(what, list, n) {
        return n ? sprintf("; %s:%s%s", what, list, n > 8 ? " ..." : "") : ""
      }
      FILENAME == ARGV[1] {
        name = toupper($0)
        if (name ~ "^TASK-" ymd "-S[0-9]+\\.TXT$") task[inc_of(name, "-S")] = 1
        if (name ~ "^TASK-" ymd "-S[0-9]+(-[^.]*)?\\.PDF$") pdf[inc_of(name, "-S")] = 1
        next
      }
      FILENAME == ARGV[2] {
        if ($0 ~ "^TASK-" ymd "-S[0-9]+(-[^.]*)?\\.PDF$") sheets[inc_of($0, "-S")]++
        next
      }
      match($0, /PRINT:.TASK-[0-9]+-S[0-9]+\.TXT. saved\./) {
        runs[inc_of(substr($0, RSTART, RLENGTH), "-S")]++
      }
      END {
        n = split(pages, p, " ")
        for (i = 1; i <= n; i++) {
          c = p[i]
          if (!(c in task)) { nt++; if (nt <= 8) lt = lt " S" c }
          if (!(c in pdf)) { np++; if (np <= 8) lp = lp " S" c }
          if (!(c in sheets)) { ns++; if (ns <= 8) ls = ls " S" c }
          else if (sheets[c] > 1) { n2++; if (n2 <= 8) l2 = l2 " S" c }
          if (!(c in runs)) { nr++; if (nr <= 8) lr = lr " S" c }
          else if (runs[c] > 1) { nm++; if (nm <= 8) lm = lm " S" c }
          if ((c in runs) && !(c in pdf)) { nx++; if (nx <= 8) lx = lx " S" c }
        }
        printf "of %d pages: %d without a task file, %d without a PDF, %d without a printed sheet (%d printed twice), %d whose Pelvane run was not made, %d whose run was made more than once", n, nt, np, ns, n2, nr, nm
        print named("no task file", lt, nt) named("no PDF", lp, np) named("not printed", ls, ns) \
          named("printed twice", l2, n2) named("run not made", lr, nr) named("run made twice", lm, nm) \
          named("run said saved, no PDF", lx, nx)
      }' <(ls -1 "$prog") <(awk 1 "$spool"/job-*.title 2>/dev/null) <(event_log)
  }
  # wait_pages SECONDS INC...: until every page is done, SECONDS passed, or nothing changed for
  # 10 s (a page lost stays lost).
  wait_pages() {
    local end=$((SECONDS + $1)) last="" now still=$SECONDS
    shift
    until all_done "$@"; do
      [ "$SECONDS" -ge "$end" ] && return 1
      now=$(tally "$@")
      [ "$now" != "$last" ] && last=$now && still=$SECONDS
      [ $((SECONDS - still)) -ge 10 ] && return 1
      sleep 0.5
    done
  }
  # No page lost, every run made once (a sheet printed twice is told, not failed).
  tally_clean() { [[ "$1" =~ ": 0 without a task file, 0 without a PDF, 0 without a printed sheet ("[0-9]+" printed twice), 0 whose Pelvane run was not made, 0 whose run was made more than once"(;|$) ]]; }
  all_done() { tally_clean "$(tally "$@")"; }

  # --- the machine as the administrator finds it: an account for the service, a print queue
  step "account and print queue"
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$account" >&2
  install -d -o lp -g lp -m 0750 "$spool"
  wait_for 20 lpstat -r >/dev/null 2>&1
  lpadmin -p sheets -E -v "sheetcopy:$spool" >&2 && lpadmin -d sheets >&2
  check print-queue "$([ "$(lpstat -d 2>/dev/null)" = "system default destination: sheets" ] && echo 1)" \
    "lpstat -d says: $(lpstat -d 2>&1)"

  # --- the install, as the README says (the reference lists and settings beside the programs)
  step "install"
  local out rc t0
  {
    install -d -o root -g root -m 0755 "$prog" &&
      install -o root -g root -m 0755 "$dist/VQXSrvc" "$dist/Pelvane" "$prog/" &&
      install -o root -g root -m 0644 "$dist/Suburbs.xml" "$dist/ORQUnits.xml" "$dist/TaskTypes.xml" \
        "$dist/VQXSrvc-Settings.xml" "$prog/"
  } >&2
  out=$("$prog/VQXSrvc" --install --user "$account" 2>&1)
  rc=$?
  printf '%s\n' "$out" >&2
  check install "$([ $rc = 0 ] && [ "$(systemctl is-enabled VQXService.service 2>&1)" = enabled ] && echo 1)" \
    "--install exit code $rc, systemctl is-enabled: $(systemctl is-enabled VQXService.service 2>&1)"

  t0=$SECONDS
  systemctl start VQXService.service >&2
  wait_for 30 serving
  check start "$(serving && echo 1)" \
    "after systemctl start the unit is $(systemctl is-active VQXService.service), UDP 15167 $(listening && echo bound || echo not bound) ($((SECONDS - t0)) s)"
  local user
  user=$(ps -o user= -p "$(main_pid)" 2>/dev/null)
  check runs-as-account "$([ "$user" = "$account" ] && echo 1)" "the main process runs as '$user'"

  # --- pages are filed and printed
  step "pages"
  local pages=(9101 9102 9103)
  t0=$SECONDS
  send_pages "${pages[@]}"
  wait_pages 60 "${pages[@]}"
  out=$(tally "${pages[@]}")
  check pages "$(tally_clean "$out" && echo 1)" "$out ($((SECONDS - t0)) s)"

  # --- a stop right after a burst, while Pelvane's runs wait; then a start
  step "burst, stop, start"
  local burst=() inc
  for inc in $(seq 9201 9260); do burst+=("$inc"); done
  send_pages "${burst[@]}"
  # The stop comes as the first page of the burst is filed: its Pelvane run starts, the others
  # wait behind it or in the LAN input.
  wait_for 10 has_task "${burst[0]}"
  local pelvane_running
  pelvane_running=$(pgrep -c -x Pelvane)
  t0=$SECONDS
  local since logged
  since=$(date '+%Y-%m-%d %H:%M:%S')
  logged=$(event_log | wc -l)
  timeout 60 systemctl stop VQXService.service >&2
  local stop_s=$((SECONDS - t0)) left
  left=$(event_log | grep -o -E 'STOP:[0-9]+ [^[]*' | tr '\n' ';')
  local taken=0
  for inc in "${burst[@]}"; do grep -q "INC:S$inc " "$prog/VQXSRVC-UDPListen.txt" 2>/dev/null && taken=$((taken + 1)); done
  check stop "$( ! is_active && [ -z "$(pgrep -x VQXSrvc)" ] && echo 1)" \
    "systemctl stop took $stop_s s, the unit is $(systemctl is-active VQXService.service); ${#burst[@]} pages sent, $taken written to the listen file, $pelvane_running Pelvane running at the stop; the event log said: ${left:-no STOP line}"
  # The stop's lines of the event log are in the unit's journal too, each as the event log has it.
  local stop_lines journal missing=0 said=0 line
  stop_lines=$(event_log | tail -n +"$((logged + 1))" | grep -o 'STOP:.*' | tr -d '\r')
  journal=$(journalctl -u VQXService.service --since "$since" --no-pager -o cat 2>/dev/null)
  while IFS= read -r line; do
    [ -z "$line" ] && continue
    said=$((said + 1))
    grep -qxF -- "$line" <<<"$journal" || missing=$((missing + 1))
  done <<<"$stop_lines"
  check journal "$([ "$said" -gt 0 ] && [ "$missing" = 0 ] && echo 1)" \
    "$said STOP line(s) in the event log, $missing of them not in journalctl -u VQXService; the journal's STOP lines: $(grep -c '^STOP:' <<<"$journal")"
  t0=$SECONDS
  systemctl start VQXService.service >&2
  wait_pages 60 "${burst[@]}"
  sleep 1  # a run made twice would show by now
  out=$(tally "${burst[@]}")
  check nothing-lost-over-stop "$(tally_clean "$out" && echo 1)" "$out ($((SECONDS - t0)) s after the start)"

  # --- kill -9 of the main process: the service manager restarts the unit
  step "kill -9"
  local old new
  old=$(main_pid)
  kill -9 "$old"
  t0=$SECONDS
  wait_for 20 bash -c '[ "$(systemctl show -P MainPID VQXService.service)" != "'"$old"'" ] && [ "$(systemctl show -P MainPID VQXService.service)" != 0 ] && [ "$(systemctl is-active VQXService.service)" = active ]'
  new=$(main_pid)
  check restart-after-kill "$([ "$new" != "$old" ] && [ "$new" != 0 ] && is_active && echo 1)" \
    "main process $old killed; $((SECONDS - t0)) s later the unit is $(systemctl is-active VQXService.service) with main process $new (restarts: $(systemctl show -P NRestarts VQXService.service))"
  wait_for 20 listening
  send_pages 9301
  wait_pages 30 9301
  out=$(tally 9301)
  check page-after-kill "$(tally_clean "$out" && echo 1)" "$out"

  # --- a reinstall while the service runs: the running unit restarts with the programs installed
  step "reinstall"
  old=$(main_pid)
  install -o root -g root -m 0755 "$dist/VQXSrvc" "$dist/Pelvane" "$prog/" >&2
  out=$("$prog/VQXSrvc" --install --user "$account" 2>&1)
  rc=$?
  printf '%s\n' "$out" >&2
  wait_for 30 serving
  new=$(main_pid)
  # The program replaced by install is a new file: a process still running the old one shows it
  # as deleted.
  local exe
  exe=$(readlink "/proc/$new/exe")
  check reinstall-restarts "$([ $rc = 0 ] && [ "$new" != "$old" ] && [ "$new" != 0 ] && [ "$exe" = "$prog/VQXSrvc" ] && serving && echo 1)" \
    "--install exit code $rc; main process $old before, $new after, running '$exe'; the unit is $(systemctl is-active VQXService.service)"
  send_pages 9401
  wait_pages 30 9401
  out=$(tally 9401)
  check page-after-reinstall "$(tally_clean "$out" && echo 1)" "$out"

  # --- a stop while the page in hand waits on a peer that never answers (a map host that takes
  # the connection and never answers, or a frozen print server), 30 pages and the stop 2 s after:
  # the stop ends inside the unit's stop time-out with a margin, and after the next start every
  # page is filed, printed once and its Pelvane run made once
  stop_while_hung() {  # stop_while_hung CHECK FIRST_INCIDENT map|printer
    local name=$1 first=$2 how=$3 hung="" pages=() inc t0 stop_ms result out
    local dropin=/etc/systemd/system/VQXService.service.d/hung-map.conf
    for inc in $(seq "$first" $((first + 29))); do pages+=("$inc"); done
    step "stop with a hung $how"
    if [ "$how" = map ]; then
      python3 -c 'import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 18080)); s.listen(64); time.sleep(300)' &
      hung=$!
      wait_for 10 bash -c '[ -n "$(ss -Hltn "sport = :18080")" ]'
      mkdir -p "${dropin%/*}"
      printf '[Service]\nEnvironment=VQX_MAP_URL=http://127.0.0.1:18080 VQX_MAP_KEY=k\n' >"$dropin"
      systemctl daemon-reload >&2
      systemctl restart VQXService.service >&2
      wait_for 30 serving
    else
      kill -STOP $(pgrep -x cupsd)
    fi
    send_pages "${pages[@]}"
    wait_for 10 has_task "$first"
    sleep 2
    t0=$(date +%s%N)
    timeout 60 systemctl stop VQXService.service >&2
    stop_ms=$((($(date +%s%N) - t0) / 1000000))
    result=$(systemctl show -P Result VQXService.service)
    if [ -n "$hung" ]; then
      kill "$hung"
      wait "$hung" 2>/dev/null
      rm -f "$dropin"
      systemctl daemon-reload >&2
    else
      kill -CONT $(pgrep -x cupsd)
    fi
    systemctl start VQXService.service >&2
    wait_pages 90 "${pages[@]}"
    sleep 1  # a sheet printed twice would show by now
    out=$(tally "${pages[@]}")
    check "$name" "$([ "$result" = success ] && [ "$stop_ms" -le 15000 ] && [[ "$out" == *"(0 printed twice)"* ]] && tally_clean "$out" && echo 1)" \
      "systemctl stop took $stop_ms ms (result $result, the limit 20 s less a margin of 5 s); after the next start $out"
  }
  stop_while_hung stop-hung-map-host 9501 map
  stop_while_hung stop-frozen-print-server 9601 printer

  # --- the uninstall stops, disables and removes the unit
  step "uninstall"
  local cache_before
  cache_before=$([ -d /var/cache/VQXService ] && echo made || echo missing)
  out=$("$prog/VQXSrvc" --uninstall 2>&1)
  rc=$?
  printf '%s\n' "$out" >&2
  local state
  state=$(systemctl show -P LoadState VQXService.service)
  check uninstall "$([ $rc = 0 ] && ! is_active && [ -z "$(pgrep -x VQXSrvc)" ] && [ ! -e /etc/systemd/system/VQXService.service ] && [ "$state" = not-found ] && [ "$cache_before" = made ] && [ ! -e /var/cache/VQXService ] && echo 1)" \
    "--uninstall exit code $rc; the unit is $(systemctl is-active VQXService.service), load state $state, unit file $([ -e /etc/systemd/system/VQXService.service ] && echo kept || echo gone), $(pgrep -c -x VQXSrvc) VQXSrvc process(es), the cache folder $cache_before before and $([ -e /var/cache/VQXService ] && echo kept || echo gone) after"
  # A sanitizer build's programs report what they find to the unit's journal.
  if [ -e "$dist/sanitizer-build" ]; then
    local reports
    reports=$(journalctl -u VQXService.service --no-pager -o cat | grep -E -c 'ERROR: AddressSanitizer|runtime error:')
    check sanitizer "$([ "$reports" = 0 ] && echo 1)" "$reports sanitizer report line(s) in the unit's journal"
  fi
  step "event log"
  event_log | tail -n 40 >&2
  step "the service manager's journal of the unit"
  journalctl -u VQXService.service --no-pager -n 60 >&2
}

# The machine's end: its own shutdown (systemd-nspawn asks PID 1 on SIGTERM), at most
# kHaltSeconds, else SIGKILL.
NSPAWN_PID=""
T_BOOT=$SECONDS
LOG=/dev/null
halt_machine() {
  [ -n "$NSPAWN_PID" ] || return 0
  if kill -0 "$NSPAWN_PID" 2>/dev/null; then
    kill -TERM "$NSPAWN_PID" 2>/dev/null
    local end=$((SECONDS + kHaltSeconds))
    while kill -0 "$NSPAWN_PID" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.1; done
    kill -KILL "$NSPAWN_PID" 2>/dev/null
  fi
  wait "$NSPAWN_PID" 2>/dev/null
  echo "== the machine ended $((SECONDS - T_BOOT)) s after its start" >>"$LOG"
  NSPAWN_PID=""
}

# ---------------------------------------------------------------------------------------------
# In the mount namespace of this run: the overlay, the machine's boot, the scenario, the halt.
# ---------------------------------------------------------------------------------------------
in_namespace() {
  local work=$1 out=$2 name=$3 srvc=$4 pelvane=$5 lists=$6 sheetcopy=$7 unit_env=${8:-}
  local root="$work/root" leader=""
  LOG="$out/machine.log"
  trap halt_machine EXIT
  # Nothing of this run lands on the host's disk: /run (where systemd-nspawn keeps its own
  # files) and the overlay's upper layer are in memory.
  mount -n -t tmpfs -o mode=0755 vqx-run /run &&
    mount -n -t tmpfs -o mode=0755 vqx-machine "$work" &&
    mkdir "$work/upper" "$work/overlay-work" "$root" &&
    mount -n -t overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/overlay-work" vqx-machine "$root" ||
    { echo "the overlay of / could not be made" >&2; return 1; }

  # The machine boots a target of its own: the basic system, the print server, no timers.
  cat >"$root/etc/systemd/system/vqx-e2e.target" <<'EOF'
[Unit]
Description=The machine of the end-to-end test of the installed service
Requires=basic.target
Wants=cups.socket cups.service
After=basic.target cups.service
AllowIsolate=yes
EOF
  ln -sf /dev/null "$root/etc/systemd/system/timers.target"
  local dist="$root/root/vqx-dist"
  mkdir -p "$dist"
  install -o root -g root -m 0755 "$sheetcopy" "$root/usr/lib/cups/backend/sheetcopy"
  # A setting of the unit's environment, as "systemctl edit" would add it (the sanitizer build's
  # leak check cannot run in the unit's sandbox, which refuses it ptrace).
  if [ -n "$unit_env" ]; then
    mkdir -p "$root/etc/systemd/system/VQXService.service.d"
    printf '[Service]\nEnvironment=%s\n' "$unit_env" >"$root/etc/systemd/system/VQXService.service.d/environment.conf"
    touch "$root/root/vqx-dist/sanitizer-build"
  fi
  cp "$srvc" "$pelvane" "$0" "$dist/" && cp "$lists"/Suburbs.xml "$lists"/ORQUnits.xml "$lists"/TaskTypes.xml "$dist/" || return 1
  printf '%s\r\n' '<xml>' ' <GlobalSettings>' \
    '  <UDPListenPort>15167</UDPListenPort>' \
    '  <ProcessZellicoTCPFeed>False</ProcessZellicoTCPFeed>' \
    '  <WWWHost>127.0.0.1</WWWHost>' \
    '  <PrintTestPageAtStartup>False</PrintTestPageAtStartup>' \
    '  <EnablePrinting>True</EnablePrinting>' \
    '  <ProcessORQUnits>*</ProcessORQUnits>' \
    '  <HomeUnit>QHB</HomeUnit>' \
    '  <DaysOfLogFilesRetained>7</DaysOfLogFilesRetained>' \
    ' </GlobalSettings>' '</xml>' >"$dist/VQXSrvc-Settings.xml"

  T_BOOT=$SECONDS
  echo "== systemd-nspawn" >>"$LOG"
  systemd-nspawn --quiet -D "$root" -M "$name" --register=no --keep-unit --link-journal=no \
    --private-network --console=pipe -b systemd.unit=vqx-e2e.target \
    </dev/null >>"$LOG" 2>&1 &
  NSPAWN_PID=$!
  local end=$((SECONDS + kMachineBootSeconds))
  # The machine's PID 1, a child of systemd-nspawn: its first children are passing helpers.
  local pid
  while [ -z "$leader" ] && [ $SECONDS -lt $end ] && kill -0 "$NSPAWN_PID" 2>/dev/null; do
    for pid in $(cat "/proc/$NSPAWN_PID/task/$NSPAWN_PID/children" 2>/dev/null); do
      grep -q -P '^NSpid:\t\d+\t1$' "/proc/$pid/status" 2>/dev/null && leader=$pid
    done
    [ -n "$leader" ] || sleep 0.05
  done
  [ -n "$leader" ] || { echo "the machine did not start" >&2; return 1; }
  in_machine() {
    nsenter -t "$leader" -m -u -i -n -p -C -r -w -- \
      env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
  }
  local state=""
  while [ $SECONDS -lt $end ]; do
    state=$(in_machine timeout 5 systemctl is-system-running --wait 2>/dev/null)
    case "$state" in running | degraded) break ;; esac
    sleep 0.2
  done
  echo "== the machine is $state $((SECONDS - T_BOOT)) s after its start" >>"$LOG"
  echo "boot-seconds $((SECONDS - T_BOOT)) $state" >"$out/boot.txt"
  case "$state" in running | degraded) ;; *)
    echo "the machine did not boot within $kMachineBootSeconds s (state: ${state:-no answer})" >&2
    return 1 ;;
  esac
  [ "$state" = degraded ] && in_machine systemctl --failed --no-legend >>"$LOG" 2>&1
  in_machine timeout 200 bash /root/vqx-dist/"$(basename "$0")" --scenario >"$out/results.txt" 2>>"$LOG"
  echo "== scenario ended $((SECONDS - T_BOOT)) s after the machine's start" >>"$LOG"
  return 0
}

# ---------------------------------------------------------------------------------------------
# On the host: the run's control groups and folder, the namespace, the clean-up.
# ---------------------------------------------------------------------------------------------
CHILD=""
WORK=""
CGROUPS=()
# Ends the namespace's process (which halts the machine), kills whatever is left in the run's
# control groups (the machine's processes or this run's), removes them and the run's folder.
cleanup() {
  local cg end pids
  if [ -n "$CHILD" ] && kill -0 "$CHILD" 2>/dev/null; then
    kill -TERM "$CHILD" 2>/dev/null
    end=$((SECONDS + kHaltSeconds + 5))
    while kill -0 "$CHILD" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.1; done
  fi
  end=$((SECONDS + 10))
  for cg in "${CGROUPS[@]}"; do
    while [ -d "$cg" ] && [ $SECONDS -lt $end ]; do
      pids=$(find "$cg" -name cgroup.procs -exec cat {} + 2>/dev/null)
      [ -z "$pids" ] && break
      kill -KILL $pids 2>/dev/null
      sleep 0.1
    done
  done
  [ -n "$CHILD" ] && wait "$CHILD" 2>/dev/null
  for cg in "${CGROUPS[@]}"; do
    end=$((SECONDS + 5))
    while [ -d "$cg" ] && [ $SECONDS -lt $end ]; do
      find "$cg" -depth -type d -exec rmdir {} + 2>/dev/null
      [ -d "$cg" ] && sleep 0.1
    done
    [ -d "$cg" ] && echo "the control group $cg could not be removed" >&2
  done
  [ -z "$WORK" ] || rmdir "$WORK" 2>/dev/null || echo "$WORK could not be removed" >&2
}

main() {
  local out=$1 srvc=$2 pelvane=$3 lists=$4 sheetcopy=$5 unit_env=${6:-}
  [ "$(id -u)" = 0 ] || { echo "not root" >&2; return 77; }
  command -v systemd-nspawn >/dev/null || { echo "no systemd-nspawn (package systemd-container)" >&2; return 77; }
  local name="vqx-e2e-$$" v2 v1 path cg
  trap cleanup EXIT
  trap 'exit 1' INT TERM
  WORK=$(mktemp -d /tmp/vqx-machine.XXXXXX) || return 1
  # A control group of this run in each hierarchy that tracks processes: systemd-nspawn and the
  # machine's systemd make theirs below it.
  v2=$(findmnt -n -t cgroup2 -o TARGET | head -1)
  v1=$(findmnt -n -t cgroup -O name=systemd -o TARGET | head -1)
  if [ -n "$v2" ]; then
    path=$(sed -n 's/^0:://p' /proc/self/cgroup)
    CGROUPS+=("$v2${path%/}/$name")
  fi
  if [ -n "$v1" ]; then
    path=$(sed -n 's/^[0-9]*:name=systemd://p' /proc/self/cgroup)
    CGROUPS+=("$v1${path%/}/$name")
  fi
  { echo "work $WORK"; echo "machine $name"; printf 'cgroup %s\n' "${CGROUPS[@]}"; } >"$out/run.txt"
  for cg in "${CGROUPS[@]}"; do mkdir "$cg" || return 1; done
  # The namespace's first process joins the control groups before it starts anything.
  bash -c 'for cg in "$@"; do echo $$ >"$cg/cgroup.procs" || exit 1; done
           exec unshare -m --propagation private bash "$0" --namespace '"$(printf '%q ' "$WORK" "$out" "$name" "$srvc" "$pelvane" "$lists" "$sheetcopy" "$unit_env")" \
    "$0" "${CGROUPS[@]}" &
  CHILD=$!
  wait "$CHILD"
  local rc=$?
  CHILD=""
  return $rc
}

case "${1:-}" in
  --scenario) scenario ;;
  --namespace) shift; in_namespace "$@" ;;
  *) main "$@" ;;
esac
