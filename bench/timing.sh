# Timing helpers of the benchmark scripts, sourced by bench/run and bench/recipe_build.

# Runs a command, its output discarded, and appends the milliseconds it took to the
# array named first; stops the script when the command fails.
timed() {
    local -n into=$1
    shift
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null || { echo "${0##*/}: failed: $*" >&2; exit 1; }
    end=$(date +%s%N)
    into+=($(((end - start) / 1000000)))
}

median() {
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ratio() {  # name, numerator ms, denominator ms, aim
    awk -v n="$1" -v a="$2" -v b="$3" -v aim="$4" 'BEGIN {
        printf "%s: %.3f (aim <= %s)%s\n", n, a / b, aim, (a / b <= aim) ? "" : "  MISSED" }'
}
