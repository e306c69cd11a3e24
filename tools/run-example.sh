#!/usr/bin/env bash
# Sets up, builds, then reads generated answer sheets through the first
# plug-in as a web page does: a folder of sheets in several formats through
# the plug-in's folder scanner, then the same sheets played through the
# virtual camera. Prints one JSON line per image and per new camera scan.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

out=build/example
rm -rf "$out" && mkdir -p "$out/sheets" "$out/camera" "$out/pages" "$out/data"
sheetgen=build/tools/sheetgen/sheetgen
svhost=(build/tools/svhost/svhost --data-home "$out/data")

# The folder a teacher would scan: PNG, JPEG, BMP, a three-page TIFF and a
# picture with no sheet on it.
$sheetgen --out "$out/sheets/01-plain.png" >/dev/null
$sheetgen --out "$out/camera/02-turned.png" --rotate 4 --noise 3 >/dev/null
pngtopnm "$out/camera/02-turned.png" | pnmtojpeg --quality=90 >"$out/sheets/02-turned.jpg"
$sheetgen --out "$out/camera/03-large.png" --size 1600x1200 --layout two-sheets >/dev/null
pngtopnm "$out/camera/03-large.png" | ppmtobmp >"$out/sheets/03-large.bmp" 2>/dev/null
for page in 1 2 3; do
  $sheetgen --out "$out/pages/$page.png" --seed "$page" --rotate "$((page - 2))" >/dev/null
  pngtopnm "$out/pages/$page.png" | pamtotiff >"$out/pages/$page.tif"
done
tiffcp "$out/pages/1.tif" "$out/pages/2.tif" "$out/pages/3.tif" "$out/sheets/04-pages.tif"
pngtopnm "$out/pages/1.png" | pnmscale 0.05 | pnmtopng >"$out/sheets/05-no-sheet.png"
cp "$out/sheets/01-plain.png" "$out/camera/01-plain.png"

echo "== the folder $out/sheets through the plug-in's folder scanner"
"${svhost[@]}" scan "$out/sheets"

echo "== the camera sheets played by the virtual camera, 2 frames a second for 3 seconds (a line whenever the scan changes)"
SCRIVO_VIRTUAL_CAMERA="$out/camera" SCRIVO_VIRTUAL_CAMERA_FPS=2 "${svhost[@]}" watch --seconds 3 --preview "$out/preview.jpg"
echo "(last camera preview: $out/preview.jpg)"
