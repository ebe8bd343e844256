#!/bin/sh
# The manual page must format without a single warning: groff with every warning on, then man as
# a reader's terminal would show it, 80 columns wide. Both tools exit 0 on warnings, so it is their
# standard error that is judged. Exits 77 (skipped) only when neither tool is installed.
set -u
page=$1
has() { command -v "$1" >/dev/null 2>&1; }
if ! has groff && ! has man; then
  echo "neither groff nor man is installed: the manual page is not checked"
  exit 77
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if has groff; then groff -ww -man -z "$page" 2>>"$log"; fi
if has man; then LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$page" 2>>"$log" >/dev/null; fi
if [ -s "$log" ]; then
  cat "$log"
  exit 1
fi
