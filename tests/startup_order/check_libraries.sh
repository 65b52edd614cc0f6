#!/usr/bin/env bash
# check_libraries.sh READELF PROGRAM PATTERN...: fails when PROGRAM needs a
# shared library that no pattern (a shell glob) matches: each one more is
# loaded at every start.
set -euo pipefail
readelf=$1 program=$2
shift 2
status=0
while read -r library; do
  known=0
  for pattern in "$@"; do
    # shellcheck disable=SC2053  # the pattern is a glob
    if [[ $library == $pattern ]]; then known=1; fi
  done
  if [[ $known == 0 ]]; then
    echo "$program needs $library, which its start should not load"
    status=1
  fi
done < <("$readelf" -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
exit $status
