# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# process.sh: sourced by private-cupsd and the test fixture. Stops
# background servers by the PID they recorded, never by name, and checks
# before each signal that the PID still belongs to the server it was
# recorded for, since PIDs are recycled.

# True while PID runs. A zombie counts as gone: a server whose starter has
# exited is reparented, and its new parent need not reap it.
is_alive() {
    local pid=$1 state
    [[ $pid =~ ^[1-9][0-9]*$ ]] || return 1
    state=$(awk '{ sub(/^.*\) /, ""); print $1 }' "/proc/$pid/stat" 2>/dev/null) || return 1
    [[ -n $state && $state != Z && $state != X ]]
}

# True when PID runs and one of its arguments is exactly ARG (a path only
# that server was started with).
runs_with_arg() {
    local pid=$1 arg=$2 args
    is_alive "$pid" || return 1
    args=$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null) || return 1
    grep -qxF -- "$arg" <<<"$args"
}

# SIGTERM, a bounded wait, then SIGKILL and another bounded wait. Returns 0
# once the process is gone (or was never the one recorded).
terminate_pid() {
    local pid=$1 arg=$2 timeout_s=${3:-5} deadline
    runs_with_arg "$pid" "$arg" || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    deadline=$((SECONDS + timeout_s))
    while runs_with_arg "$pid" "$arg" && ((SECONDS < deadline)); do
        sleep 0.02
    done
    if runs_with_arg "$pid" "$arg"; then
        echo "process $pid ignored SIGTERM, killing it" >&2
        kill -KILL "$pid" 2>/dev/null || true
        deadline=$((SECONDS + timeout_s))
        while runs_with_arg "$pid" "$arg" && ((SECONDS < deadline)); do
            sleep 0.02
        done
    fi
    # Reaps it when it is the caller's own child; harmless otherwise.
    wait "$pid" 2>/dev/null || true
    ! runs_with_arg "$pid" "$arg"
}
