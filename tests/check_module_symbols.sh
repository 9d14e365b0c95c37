#!/usr/bin/env bash
# A component module must export exactly CreateComponent_Debug and DeleteComponent_Debug.
# A shared object must also carry no GNU unique symbol (the loader would pin the library
# in memory for good); a DLL must export nothing by ordinal alone, and import none of the
# compiler's runtime DLLs (libstdc++, libgcc, libwinpthread), which it links in.
set -euo pipefail
lib=$1
expected="CreateComponent_Debug DeleteComponent_Debug "

if [ "$(head -c 2 "$lib")" = "MZ" ]; then
  table=$(x86_64-w64-mingw32-objdump -p "$lib")
  exported=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
                  names && /^[[:space:]]*\[/ { print $NF; next }
                  names { names = 0 }' <<<"$table" | sort -u | tr '\n' ' ')
  # The count of the export address table, in hex: named and ordinal-only exports alike.
  addresses=$(sed -n 's/^[[:space:]]*Export Address Table[[:space:]]*\([0-9a-fA-F]\{1,\}\)$/\1/p' \
                <<<"$table" | head -n 1)
  addresses=$((16#${addresses:-0}))
  if [ "$addresses" -ne 2 ]; then
    echo "$lib has $addresses exports, named or by ordinal; expected 2"; exit 1
  fi
  runtime=$(sed -n 's/^[[:space:]]*DLL Name: \(lib.*\)$/\1/p' <<<"$table" | tr '\n' ' ')
  if [ -n "$runtime" ]; then
    echo "$lib needs the runtime DLLs beside it: $runtime"; exit 1
  fi
else
  syms=$(readelf --dyn-syms --wide "$lib")
  unique=$(awk '$5 == "UNIQUE"' <<<"$syms")
  if [ -n "$unique" ]; then
    echo "$lib has GNU unique symbols:"; echo "$unique"; exit 1
  fi
  exported=$(awk '$7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") && $4 != "SECTION" && $4 != "FILE" { sub(/@.*/, "", $8); print $8 }' <<<"$syms" | sort -u | tr '\n' ' ')
fi

if [ "$exported" != "$expected" ]; then
  echo "$lib exports: $exported"; echo "expected: $expected"; exit 1
fi
echo "$lib: exports exactly the two entry points"
