# Sourced by the build and test scripts: runs a command as a named phase and
# keeps its CPU time (user and system, of every process the phase waited for)
# and wall time; phase_report prints them with the total.
#   phase NAME COMMAND [ARG...]

phase_rows=()
phase_cpu_total=0
phase_wall_total=0

# Sets phase_cpu_now to the seconds of CPU this shell's finished children
# used so far. Never call it in a command substitution, nor let the builtin
# run in one: a subshell would count its own children.
phase_children_cpu() {
  local file line
  file=$(mktemp)
  times >"$file"
  line=$(tail -n 1 "$file")
  rm -f "$file"
  # "1m2.345s 0m0.678s": user then system.
  phase_cpu_now=$(awk '{ s = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2] } printf "%.1f", s }' <<<"$line")
}

phase() {
  local name="$1" status=0 wall0 cpu0 wall cpu
  shift
  wall0=$(date +%s.%N)
  phase_children_cpu
  cpu0=$phase_cpu_now
  "$@" || status=$?
  wall=$(awk -v a="$wall0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  phase_children_cpu
  cpu=$(awk -v a="$cpu0" -v b="$phase_cpu_now" 'BEGIN { printf "%.1f", b - a }')
  phase_rows+=("$(printf '%-16s %9s %9s' "$name" "$cpu" "$wall")$( ((status == 0)) || echo '   (failed)')")
  phase_cpu_total=$(awk -v a="$phase_cpu_total" -v b="$cpu" 'BEGIN { printf "%.1f", a + b }')
  phase_wall_total=$(awk -v a="$phase_wall_total" -v b="$wall" 'BEGIN { printf "%.1f", a + b }')
  return "$status"
}

phase_report() {
  ((${#phase_rows[@]} > 0)) || return 0
  echo
  printf '%-16s %9s %9s\n' "phase" "CPU s" "wall s"
  printf '%s\n' "${phase_rows[@]}"
  printf '%-16s %9s %9s\n' "total" "$phase_cpu_total" "$phase_wall_total"
}
