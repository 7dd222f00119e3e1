# Sourced by the scripts that run long steps. Each step runs in a process group of its own,
# within the script's session: a new session would also start a new scheduler autogroup, in which
# nice counts for nothing against the rest of the run. The script waits for its steps in the
# background, so that a cancel (Ctrl-C, or INT, TERM or HUP sent to the script alone) is taken at
# once and ends every step with everything the steps started, before the script exits.
group_leaders=()
readonly group_grace_seconds=10

# start_group COMMAND...: starts COMMAND in a group of its own, its id in $group.
start_group() {
  set -m
  "$@" </dev/null &
  set +m
  group=$!
  group_leaders+=("$group")
}

# wait_group ID: waits for a group's first process, ends what it left running and returns its
# status. The id is dropped from the list then, since the system may give it to another process.
wait_group() {
  local status=0 leader kept=()
  wait "$1" || status=$?
  end_group "$1"
  for leader in "${group_leaders[@]}"; do
    [ "$leader" = "$1" ] || kept+=("$leader")
  done
  group_leaders=("${kept[@]}")
  return "$status"
}

# run_group COMMAND...: runs COMMAND in a group of its own and returns its status.
run_group() {
  start_group "$@"
  wait_group "$group"
}

# group_running ID: whether a process of the group still runs (an exited one waiting to be reaped
# by its parent does not count).
group_running() {
  ps -e -o pgid=,stat= | awk -v group="$1" '$1 == group && $2 !~ /^Z/ { found = 1 } END { exit !found }'
}

# end_group ID: ends a group and everything in it, with KILL for what outlives the grace time.
end_group() {
  kill -TERM -- "-$1" 2>/dev/null || return 0
  local tries=$((group_grace_seconds * 10))
  while group_running "$1" && [ "$tries" -gt 0 ]; do
    sleep 0.1
    tries=$((tries - 1))
  done
  kill -KILL -- "-$1" 2>/dev/null || true
}

# descendant_groups: the process groups of everything this script started that still runs, the
# steps' own steps among them, so that a cancel does not wait for a step at nice 19 to act on it.
descendant_groups() {
  local own
  own=$(ps -o pgid= -p $$ | tr -d ' ')
  ps -e -o pid=,ppid=,pgid= | awk -v root=$$ -v own="$own" '
    { parent[$1] = $2; group[$1] = $3 }
    END {
      for (p in parent) {
        q = p
        while (q in parent && q != root && q > 1) q = parent[q]
        if (q == root && p != root && group[p] != own) print group[p]
      }
    }' | sort -u
}

group_cancelled() {
  trap - INT TERM HUP
  local leader groups
  groups=$( { printf '%s\n' "${group_leaders[@]}"; descendant_groups; } | grep -v '^$' | sort -u)
  for leader in $groups; do
    kill -TERM -- "-$leader" 2>/dev/null || true
    # A step at nice 19 on a busy machine may wait long for the CPU it needs to end; only root
    # may raise a priority again, so this does nothing for other users.
    renice -n 0 -g "$leader" >/dev/null 2>&1 || true
  done
  for leader in $groups; do
    end_group "$leader"
  done
  wait || true
  echo "$(basename "$0"): cancelled" >&2
  exit "$1"
}
trap 'group_cancelled 130' INT
trap 'group_cancelled 143' TERM
trap 'group_cancelled 129' HUP
