# Sourced by the import benchmarks (import_run, browser_import_run,
# legacy_import_run): one import against `cp -r` of the same cache folder,
# timed in alternating rounds (cp, import, and the import named by
# TARNWICK_BENCH_BEFORE when set, in turn), so that a machine whose speed
# drifts slows all of them alike. Each round's ratio import / cp is kept;
# the figure is the median of the rounds' ratios, and the target is
# checked on it. Before each timed run the disk is synced and the cache
# read once, outside the timing.
#
# Needs: $runner (tarnwick_benchrun), $import, $rounds; sets $misses,
# $im_t, $im_m, $cp_t (medians; peaks the largest).

# The target every import is held to: at most as long as `cp -r`.
import_target=1.0

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b <= 0) b = 0.001; printf "%.2f", a / b }'; }
warm() { find "$1" -type f -print0 | xargs -0 -r cat >/dev/null; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
most() { sort -g | tail -1; }

# once <cache> <out> <command...>: one timed run into <out>, removed
# first, as "SECONDS KIB".
once() {
  local cache=$1 out=$2; shift 2
  rm -rf "$out"; sync; warm "$cache"
  "$runner" -- "$@"
}

# versus_copy <cache> <scratch>: the rounds, then the lines that say how
# the import did and whether it met the target.
versus_copy() {
  local cache=$1 scratch=$2 before=${TARNWICK_BENCH_BEFORE:-}
  local cps="" ims="" bfs="" rs="" brs="" cpm="" imm="" t m ct it
  for _ in $(seq "$rounds"); do
    read -r ct m < <(once "$cache" "$scratch/copy" cp -r "$cache" "$scratch/copy")
    cps+="$ct"$'\n'; cpm+="$m"$'\n'
    read -r it m < <(once "$cache" "$scratch/dest" "$import" "$cache" "$scratch/dest")
    ims+="$it"$'\n'; imm+="$m"$'\n'; rs+="$(ratio "$it" "$ct")"$'\n'
    if [ -n "$before" ]; then
      read -r t m < <(once "$cache" "$scratch/dest" "$before" "$cache" "$scratch/dest")
      bfs+="$t"$'\n'; brs+="$(ratio "$t" "$ct")"$'\n'
    fi
  done
  rm -rf "$scratch/copy" "$scratch/dest"
  cp_t=$(printf %s "$cps" | median); im_t=$(printf %s "$ims" | median)
  im_m=$(printf %s "$imm" | most)
  local r verdict
  r=$(printf %s "$rs" | median)
  if awk -v r="$r" -v t="$import_target" 'BEGIN { exit !(r <= t) }'; then verdict=PASS
  else verdict=MISS; misses=$((misses + 1)); fi
  printf '   cp -r %s s, import %s s: %sx  (median of %s rounds; target <= %sx)  %s\n' \
    "$cp_t" "$im_t" "$r" "$rounds" "$import_target" "$verdict"
  if [ -n "$before" ]; then
    printf '   before (%s): import %s s: %sx\n' "$before" "$(printf %s "$bfs" | median)" \
      "$(printf %s "$brs" | median)"
  fi
  printf '   import peak %s KiB (cp -r %s KiB)\n' "$im_m" "$(printf %s "$cpm" | most)"
}
