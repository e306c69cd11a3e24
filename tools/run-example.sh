#!/usr/bin/env bash
# Sets up, builds, then reads a generated answer sheet and prints its scan.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

out=build/example
mkdir -p "$out"
build/tools/sheetgen/sheetgen --out "$out/sheet.png" "$@"
echo "drawn: $out/sheet.png (contents in $out/sheet.json)"
build/tools/svipread/svipread "$out/sheet.png"
