#!/usr/bin/env bash
# check.sh NM PROGRAM LIST: fails when fewer than nine in ten of the listed
# functions that PROGRAM defines lie in its .text.startup_order section (the
# link did not place them: a compile without a section per function, a
# linker script not applied), or when more than a quarter of the list names
# functions PROGRAM no longer defines (rerun scripts/startup-order).
set -euo pipefail
nm=$1 program=$2 list=$3
"$nm" --format=sysv --defined-only "$program" | awk -F'|' -v list="$list" '
  BEGIN {
    while ((getline line < list) > 0) {
      if (line ~ /^[A-Za-z0-9_.$]+$/) { listed[line] = 1; total++ }
    }
  }
  {
    name = $1; section = $7
    gsub(/ /, "", name); gsub(/ /, "", section)
    if (name in listed && !(name in seen)) {
      seen[name] = 1; defined++
      if (section == ".text.startup_order") placed++
    }
  }
  END {
    printf "%d listed, %d defined by the program, %d of them placed in .text.startup_order\n", total, defined, placed
    if (total == 0) { print "the list is empty"; exit 1 }
    if (defined * 4 < total * 3) { print "the list has gone stale: rerun scripts/startup-order"; exit 1 }
    if (placed * 10 < defined * 9) { print "the link did not place the listed functions together"; exit 1 }
  }'
