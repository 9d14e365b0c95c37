#!/usr/bin/env bash
# A component module must export exactly CreateComponent_Debug and DeleteComponent_Debug,
# and carry no GNU unique symbol (the loader would pin the library in memory for good).
set -euo pipefail
lib=$1
syms=$(readelf --dyn-syms --wide "$lib")
unique=$(awk '$5 == "UNIQUE"' <<<"$syms")
if [ -n "$unique" ]; then
  echo "$lib has GNU unique symbols:"; echo "$unique"; exit 1
fi
exported=$(awk '$7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") && $4 != "SECTION" && $4 != "FILE" { sub(/@.*/, "", $8); print $8 }' <<<"$syms" | sort -u | tr '\n' ' ')
if [ "$exported" != "CreateComponent_Debug DeleteComponent_Debug " ]; then
  echo "$lib exports: $exported"; echo "expected: CreateComponent_Debug DeleteComponent_Debug"; exit 1
fi
echo "$lib: exports exactly the two entry points"
