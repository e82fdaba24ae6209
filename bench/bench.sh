# Shell helpers shared by the benchmarks under bench/; sourced from the checkout's root (after
# `cd "$(dirname "$0")/../.."`), not run. Ports come from scripts/ini.sh's free_tcp_port, the one
# rule every script uses; what is added here is what each benchmark needs around its servers and
# the installed scripts do not: a clean-up of what it started and a wait for a server's first answer.
source scripts/ini.sh

bench_pids=()  # processes the clean-up ends
bench_work=""  # the work folder it removes
bench_db=""    # a private database folder (scripts/db) it stops

# Ends every process in bench_pids and waits for them, stops the private database in $bench_db
# when one is set and removes $bench_work. The EXIT trap of a benchmark; one that has more to
# stop calls it from its own.
bench_cleanup() {
  local pid
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "$bench_db" ]; then bash scripts/db stop --data "$bench_db" >/dev/null 2>&1 || true; fi
  if [ -n "$bench_work" ]; then rm -rf "$bench_work"; fi
}

# Waits up to 30 s (a start on a busy machine can take long) until http://127.0.0.1:PORT/PATH
# answers; further arguments go to curl (-f to take only a success, -X POST -d ... for a call).
# Ends the benchmark when nothing answers.
wait_http() {  # port path [curl options...]
  local port="$1" path="$2"
  shift 2
  for _ in $(seq 1 300); do
    curl -s -o /dev/null "$@" "http://127.0.0.1:$port$path" && return 0
    sleep 0.1
  done
  echo "no server answers on port $port" >&2
  exit 1
}
