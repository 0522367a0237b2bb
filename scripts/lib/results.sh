# shellcheck shell=bash
# What each part of the test command ran, kept as one line "ran passed failed skipped" in a file
# per part under build/results, so that the command can end with one line per part.
# Sourced by scripts/test and the scripts it runs; ZV_RESULTS names the folder (default
# build/results of the repository).

zv_results_dir() {
    local dir=${ZV_RESULTS:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/results}
    mkdir -p "$dir"
    echo "$dir"
}

# zv_record <part> <ran> <passed> <failed> <skipped>
zv_record() {
    echo "$2 $3 $4 $5" >"$(zv_results_dir)/$1"
}

# zv_record_add <part> <ran> <passed> <failed> <skipped>: adds to what the part recorded so far.
zv_record_add() {
    local file ran=0 passed=0 failed=0 skipped=0
    file="$(zv_results_dir)/$1"
    if [ -s "$file" ]; then read -r ran passed failed skipped <"$file"; fi
    zv_record "$1" $((ran + $2)) $((passed + $3)) $((failed + $4)) $((skipped + $5))
}

# zv_check_result <part> <status>: one check of the part that passed (status 0) or failed.
zv_check_result() {
    if [ "$2" -eq 0 ]; then zv_record_add "$1" 1 1 0 0; else zv_record_add "$1" 1 0 1 0; fi
}

# zv_junit_counts <junit file written by ctest --output-junit>: "ran passed failed skipped", or
# nothing when the file is missing (ctest never got to write it).
zv_junit_counts() {
    local file=$1 tests failures skipped
    [ -s "$file" ] || return 0
    # The counts are attributes of the root element, each on a line of its own.
    tests=$(sed -nE 's/^[[:space:]]*tests="([0-9]+)".*/\1/p' "$file" | head -n 1)
    failures=$(sed -nE 's/^[[:space:]]*failures="([0-9]+)".*/\1/p' "$file" | head -n 1)
    skipped=$(sed -nE 's/^[[:space:]]*skipped="([0-9]+)".*/\1/p' "$file" | head -n 1)
    tests=${tests:-0} failures=${failures:-0} skipped=${skipped:-0}
    echo "$((tests - skipped)) $((tests - skipped - failures)) $failures $skipped"
}

# zv_record_junit <part> <junit file>. A missing file records nothing, which the summary reports
# as a part that ran nothing.
zv_record_junit() {
    local counts
    counts=$(zv_junit_counts "$2")
    # shellcheck disable=SC2086 # the four counts
    [ -z "$counts" ] || zv_record "$1" $counts
}

# zv_record_node <part> <output of node --test with its closing counts>
zv_record_node() {
    local part=$1 file=$2 tests pass fail skipped todo
    count() { sed -nE "s/^# $1 ([0-9]+)\$/\\1/p" "$file" | tail -n 1; }
    tests=$(count tests) pass=$(count pass) fail=$(count fail) skipped=$(count skipped) todo=$(count todo)
    [ -n "$tests" ] || return 0
    zv_record "$part" $((tests - ${skipped:-0} - ${todo:-0})) "${pass:-0}" "${fail:-0}" $((${skipped:-0} + ${todo:-0}))
}

# zv_summary <part>...: one line per part in the order given; fails when a part failed a test,
# skipped one or ran none, or left no record.
zv_summary() {
    local dir part ran passed failed skipped status=0
    dir=$(zv_results_dir)
    for part in "$@"; do
        if [ ! -s "$dir/$part" ]; then
            echo "$part: ran nothing (no results)"
            status=1
            continue
        fi
        read -r ran passed failed skipped <"$dir/$part"
        local note=
        if [ "$ran" -eq 0 ]; then
            note=" (ran nothing)"
            status=1
        elif [ "$failed" -ne 0 ] || [ "$skipped" -ne 0 ] || [ "$passed" -ne "$ran" ]; then
            status=1
        fi
        echo "$part: $ran ran, $passed passed, $failed failed, $skipped skipped$note"
    done
    return "$status"
}
