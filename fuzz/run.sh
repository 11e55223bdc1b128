#!/usr/bin/env bash
# Runs built fuzz targets one after the other, each on a working copy of its
# seed corpus, then prints one summary line per target. Fails when any target
# found a crash, a leak, a time-out or a failed check.
#   fuzz/run.sh BUILD_DIR SECONDS TARGET...
set -uo pipefail
dir=$1 seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
summary=() failed=0
for t in "$@"; do
    mkdir -p "$dir/corpus/$t" "$dir/artifacts/$t" "$dir/logs"
    cp "$here/corpus/$t"/* "$dir/corpus/$t/"   # the committed seeds never grow
    log=$dir/logs/$t.log
    echo "fuzz: $t for ${seconds}s (log: $log)"
    "$dir/$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$dir/artifacts/$t/" "$dir/corpus/$t" >"$log" 2>&1
    rc=$?
    runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 runs in \2 s/p' "$log" | tail -n 1)
    if [ "$rc" -eq 0 ] && [ -n "$runs" ]; then
        summary+=("$t: $runs, corpus $(ls "$dir/corpus/$t" | wc -l) inputs, no failure")
    else
        failed=1
        summary+=("$t: FAILED (exit $rc); replay a saved input with: $dir/$t $dir/artifacts/$t/<file>")
        echo "---- last lines of $log"
        tail -n 60 "$log"
    fi
done
echo "fuzz summary:"
printf '  %s\n' "${summary[@]}"
exit $failed
