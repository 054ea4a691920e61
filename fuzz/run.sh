#!/usr/bin/env bash
# Runs every fuzz target for a bounded time: first over the inputs that once
# failed (fuzz/regressions/<target>/), then fuzzing from the seeds
# (fuzz/seeds/<target>/, plus a sample of the shared real-world corpus when it
# is there). New failing inputs land in build/fuzz-artifacts/<target>/.
#
#   fuzz/run.sh BUILD_DIR SECONDS_PER_TARGET [TARGET...]
set -uo pipefail
cd "$(dirname "$0")/.."
build=$1
seconds=$2
shift 2
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(tokenizer formatter settings_json)

# A sample of real-world SQL as extra seeds: small files only, read in place.
sql_seeds=build/fuzz-seeds/sql
if [ ! -d "$sql_seeds" ] && [ -d ../shared/corpus ]; then
  mkdir -p "$sql_seeds"
  find ../shared/corpus -name '*.sql' -size -16k | sort | awk 'NR % 4 == 0' | head -800 |
    while read -r f; do cp "$f" "$sql_seeds/$(printf '%s' "$f" | md5sum | cut -c1-12).sql"; done
fi

status=0
for t in "${targets[@]}"; do
  bin=$build/fuzz_$t
  corpus=build/fuzz-corpus/$t
  artifacts=build/fuzz-artifacts/$t/
  mkdir -p "$corpus" "$artifacts"
  if compgen -G "fuzz/regressions/$t/*" > /dev/null; then
    echo "== $t: replaying fuzz/regressions/$t"
    "$bin" fuzz/regressions/$t/* > "build/fuzz-$t-replay.log" 2>&1 ||
      { echo "   FAILED: see build/fuzz-$t-replay.log"; status=1; }
  fi
  seeds=(fuzz/seeds/$t)
  [ "$t" != settings_json ] && [ -d "$sql_seeds" ] && seeds+=("$sql_seeds")
  # The tokenizer target reads every input under all 13 rule sets, twice:
  # shorter inputs give it more runs in the same time.
  max_len=4096
  [ "$t" = tokenizer ] && max_len=1024
  echo "== $t: fuzzing for $seconds s"
  "$bin" -max_total_time="$seconds" -max_len=$max_len -timeout=20 -rss_limit_mb=4096 \
    -artifact_prefix="$artifacts" -print_final_stats=1 "$corpus" "${seeds[@]}" \
    > "build/fuzz-$t.log" 2>&1
  rc=$?
  grep -E '^stat::number_of_executed_units|^Done ' "build/fuzz-$t.log" | sed 's/^/   /'
  if [ $rc -ne 0 ]; then
    echo "   FAILED (exit $rc): input saved in $artifacts; see build/fuzz-$t.log"
    grep -m3 -E 'FUZZ check failed|ERROR: AddressSanitizer|runtime error|deadly signal' "build/fuzz-$t.log" | sed 's/^/   /'
    status=1
  fi
done
exit $status
