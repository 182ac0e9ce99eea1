#!/usr/bin/env bash
# Fails, naming the files, when a tracked C or C++ source differs from what clang-format
# makes of it with the root .clang-format. "--fix" rewrites them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
list() { git ls-files -co --exclude-standard -- '*.cpp' '*.h' '*.c' '*.hpp' | while read -r f; do [ -f "$f" ] && printf '%s\0' "$f"; done; }
if [ "${1:-}" = "--fix" ]; then
  list | xargs -0 -r -P "$(nproc)" -n 16 clang-format -i
  exit 0
fi
bad=$(list | xargs -0 -r -P "$(nproc)" -n 1 sh -c 'clang-format --dry-run --Werror "$0" >/dev/null 2>&1 || echo "  $0"')
if [ -n "$bad" ]; then
  echo "check-format: not formatted (bash scripts/check-format.sh --fix rewrites them):"
  echo "$bad"
  exit 1
fi
echo "check-format: every C and C++ source is formatted"
