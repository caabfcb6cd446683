# The verdict of a desktop bench that cannot measure, sourced by them: each
# target named in the array `targets` not measured, MISSED, with the reason,
# and the bench's exit status 1, as the other benches end when a side cannot
# run (no display, no program, a tool missing).
not_measured() {
  local why=$1 target
  for target in "${targets[@]}"; do echo "$target: not measured ($why): MISSED"; done
  exit 1
}
