#!/usr/bin/env bash
# Load on loopback: wrk against the host's /config.json, then against nginx
# serving a static file of the same size, in the same run; prints requests
# per second of both and their ratio. Each server gets one thread on one
# processor, the same one for both, and wrk one thread on another, so the run
# is fair to both and leaves the rest of the machine alone.
#   bench/web_load.sh [seconds] [connections]
# QUELT_BUILD_DIR: the bench build tree holding bench/web_load_server
# (default build-bench/); QUELT_BENCH_CPUS: "server,wrk" processor numbers
# (default the last two this shell may run on).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-5}"
conns="${2:-64}"
build="${QUELT_BUILD_DIR:-$root/build-bench}"
server="$build/bench/web_load_server"
if [[ ! -x "$server" ]]; then
  if [[ -f "$build/build.ninja" ]]; then
    cmake --build "$build" --target web_load_server >/dev/null
  else
    "$root/scripts/build.sh" bench >/dev/null
  fi
fi

if [[ -n "${QUELT_BENCH_CPUS:-}" ]]; then
  IFS=, read -r server_cpu wrk_cpu <<<"$QUELT_BENCH_CPUS"
else
  # The processors this shell may use, expanded from taskset's list ("0-3,8").
  mapfile -t cpus < <(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
    awk -F- '{ for (i = $1; i <= ($2 == "" ? $1 : $2); i++) print i }')
  server_cpu="${cpus[-1]}"
  wrk_cpu="${cpus[-2]:-${cpus[-1]}}"
fi
on_server_cpu=(taskset -c "$server_cpu")
on_wrk_cpu=(taskset -c "$wrk_cpu")

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/web" "$work/config" "$work/nginx"
echo '<!doctype html><title>client</title>' > "$work/web/index.html"
export QUELT_CONFIG_DIR="$work/config"

"${on_server_cpu[@]}" "$server" "$work/web" 1 > "$work/port" &
pids+=($!)
for _ in $(seq 50); do grep -qE '^[0-9]+$' "$work/port" && break; sleep 0.1; done
port="$(grep -E '^[0-9]+$' "$work/port")"
body="$(curl -s --noproxy '*' "http://127.0.0.1:$port/config.json")"
size="${#body}"
printf '%s' "$body" > "$work/nginx/config.json"

# A port the kernel hands out as free: the one after the host's may be held
# by a socket that doesn't listen, which a connection probe doesn't see.
nginx_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cat > "$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx;
    location / { add_header Cache-Control no-store; }
  }
}
CONF
"${on_server_cpu[@]}" nginx -c "$work/nginx.conf" -e "$work/nginx-error.log" &
pids+=($!)
for _ in $(seq 50); do curl -sf --noproxy '*' "http://127.0.0.1:$nginx_port/config.json" >/dev/null && break; sleep 0.1; done

# A process's user and system time so far, in clock ticks.
cpu_ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
# Requests per second, then the server's processor time per request in
# microseconds: on a busy machine the server waits for its processor, and
# the time it used says what a request costs whatever the wait.
rps() {
  local before after out
  before="$(cpu_ticks "$2")"
  out="$("${on_wrk_cpu[@]}" wrk -t 1 -c "$conns" -d "${seconds}s" "$1")"
  after="$(cpu_ticks "$2")"
  awk -v t="$((after - before))" -v hz="$(getconf CLK_TCK)" '/Requests\/sec/ { print $2 } /requests in/ { n = $1 }
    END { printf "%.1f\n", t * 1e6 / hz / n }' <<<"$out"
}
nginx_worker="$(pgrep -P "${pids[-1]}" | head -1)"
mapfile -t host < <(rps "http://127.0.0.1:$port/config.json" "${pids[0]}")
mapfile -t nginx < <(rps "http://127.0.0.1:$nginx_port/config.json" "${nginx_worker:-${pids[-1]}}")
echo "body ${size} bytes, ${seconds}s, ${conns} connections, one server thread on cpu ${server_cpu}, wrk on cpu ${wrk_cpu}"
echo "quelt /config.json: ${host[0]} requests/s, ${host[1]} us of processor a request"
echo "nginx static file:  ${nginx[0]} requests/s, ${nginx[1]} us of processor a request"
awk -v a="${host[0]}" -v b="${nginx[0]}" 'BEGIN { printf "ratio host/nginx: %.2f\n", a / b }'
awk -v a="${host[1]}" -v b="${nginx[1]}" 'BEGIN { printf "ratio host/nginx processor time (nginx / host): %.2f\n", b / a }'
