# Timing helpers of the benchmark scripts, sourced by bench/run, bench/recipe_build and
# bench/apply_run.

# The clock in microseconds, read by the shell itself: running date(1) for it would add
# the start and end of a process, some milliseconds here, to every time taken.
now_us() {
    local -n into=$1
    local t=${EPOCHREALTIME/[.,]/}
    into=$((10#$t))
}

# Runs a command, its output discarded, and leaves the microseconds it took in
# ELAPSED_US; stops the script when the command fails.
run_timed() {
    local start end
    now_us start
    "$@" >/dev/null || { echo "${0##*/}: failed: $*" >&2; exit 1; }
    now_us end
    ELAPSED_US=$((end - start))
}

# Runs a command as run_timed does and appends the milliseconds it took to the array
# named first.
timed() {
    local -n into_ms=$1
    shift
    run_timed "$@"
    into_ms+=($((ELAPSED_US / 1000)))
}

# The same in hundredths of a millisecond, for commands of a few milliseconds.
timed_fine() {
    local -n into_fine=$1
    shift
    run_timed "$@"
    into_fine+=("$(awk -v t=$((ELAPSED_US / 10)) 'BEGIN { printf "%.2f", t / 100 }')")
}

median() {
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ratio() {  # name, numerator ms, denominator ms, aim
    awk -v n="$1" -v a="$2" -v b="$3" -v aim="$4" 'BEGIN {
        printf "%s: %.3f (aim <= %s)%s\n", n, a / b, aim, (a / b <= aim) ? "" : "  MISSED" }'
}

# Runs commands in turns, RUNS rounds, the one going first moving along each round:
#   interleave RUNS PREPARE NAME COMMAND [NAME COMMAND...]
# COMMAND is one word, a function or program run without arguments; PREPARE (a command,
# or : for nothing) runs untimed before each run. The times of NAME, in milliseconds (in
# hundredths where FINE=1), end up in TIMES[NAME], separated by spaces.
declare -gA TIMES
interleave() {
    local runs=$1 prepare=$2
    shift 2
    local names=() commands=() name
    while (($# >= 2)); do
        names+=("$1")
        commands+=("$2")
        shift 2
    done
    for name in "${names[@]}"; do TIMES[$name]=""; done
    local i k j count=${#names[@]}
    for ((i = 0; i < runs; ++i)); do
        for ((k = 0; k < count; ++k)); do
            j=$(((i + k) % count))
            "$prepare"
            local one=()
            if [ "${FINE:-0}" = 1 ]; then
                timed_fine one "${commands[j]}"
            else
                timed one "${commands[j]}"
            fi
            TIMES[${names[j]}]+="${TIMES[${names[j]}]:+ }${one[0]}"
        done
    done
}

# "LABEL: runs (median M)" for NAME's times; the median is left in MEDIAN.
show() {  # name, label
    # shellcheck disable=SC2086 # the list is split on purpose
    MEDIAN=$(median ${TIMES[$1]})
    printf '%-34s %s  (median %s)\n' "$2:" "${TIMES[$1]}" "$MEDIAN"
}

# Waits until no process holds a file of the folder open (the detached process that frees
# a replaced patch or a removed journal keeps the last reference to it), then syncs, so
# that no timed run shares the disk with a free still going on.
settle() {
    while [ -n "$(find /proc/[0-9]*/fd -maxdepth 1 -lname "$1/*" -print -quit 2>/dev/null)" ]; do
        sleep 0.01
    done
    sync
}
