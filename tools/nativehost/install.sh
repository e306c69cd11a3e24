#!/usr/bin/env bash
# Installs, for the current user, the native-messaging host that the sheet
# reader's browser extension (tools/extension) talks to: a launcher that runs
# svhost's native-messaging mode with the second plug-in, and the host
# manifest that tells the browser where the launcher is and that only our
# extension may start it.
#
#   install.sh [--svhost PATH] [--plugin LIB] [--extension-id ID]
#              [--browser chromium|chrome | --profile DIR | --hosts-dir DIR]
#              [--launcher-dir DIR] [--uninstall]
#
# --profile DIR writes into DIR/NativeMessagingHosts, where Chromium started
# with --user-data-dir=DIR looks (tests use this). The extension id defaults
# to the one fixed by the key in tools/extension/manifest.json.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
name=org.scrivo.svplugin2
svhost="$repo/build/tools/svhost/svhost"
plugin=""
extension_id=""
hosts_dir=""
browser=chromium
launcher_dir="${XDG_DATA_HOME:-$HOME/.local/share}/scrivo"
uninstall=false

usage() {
  sed -n '8,10p' "$0" | sed 's/^# *//' >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --svhost) svhost=${2:?}; shift 2 ;;
    --plugin) plugin=${2:?}; shift 2 ;;
    --extension-id) extension_id=${2:?}; shift 2 ;;
    --browser) browser=${2:?}; shift 2 ;;
    --profile) hosts_dir="${2:?}/NativeMessagingHosts"; shift 2 ;;
    --hosts-dir) hosts_dir=${2:?}; shift 2 ;;
    --launcher-dir) launcher_dir=${2:?}; shift 2 ;;
    --uninstall) uninstall=true; shift ;;
    *) usage ;;
  esac
done

fail() { echo "install.sh: $*" >&2; exit 1; }

if [ -z "$hosts_dir" ]; then
  case "$browser" in
    chromium) hosts_dir="${XDG_CONFIG_HOME:-$HOME/.config}/chromium/NativeMessagingHosts" ;;
    chrome) hosts_dir="${XDG_CONFIG_HOME:-$HOME/.config}/google-chrome/NativeMessagingHosts" ;;
    *) fail "unknown browser $browser (chromium or chrome)" ;;
  esac
fi
manifest="$hosts_dir/$name.json"
launcher="$launcher_dir/$name-host"

if $uninstall; then
  rm -f "$manifest" "$launcher"
  echo "removed $manifest and $launcher"
  exit 0
fi

# The id a browser gives an extension whose manifest holds this public key:
# the first 32 hex digits of its SHA-256, written with the letters a to p.
if [ -z "$extension_id" ]; then
  key=$(grep -o '"key": *"[^"]*"' "$repo/tools/extension/manifest.json" | sed 's/.*"\([^"]*\)"$/\1/')
  [ -n "$key" ] || fail "no key in tools/extension/manifest.json; pass --extension-id"
  extension_id=$(printf '%s' "$key" | base64 -d | sha256sum | cut -c1-32 | tr 0-9a-f a-p)
fi
[[ "$extension_id" =~ ^[a-p]{32}$ ]] || fail "not an extension id: $extension_id"

absolute() { # path -> absolute path, refused when the manifest could not hold it
  local p
  p=$(realpath -m -- "$1")
  case "$p" in
    *[\"\\]* | *[[:cntrl:]]*) fail "unusable characters in path $p" ;;
  esac
  printf '%s' "$p"
}
svhost=$(absolute "$svhost")
[ -x "$svhost" ] || fail "svhost not found at $svhost (build it, or pass --svhost)"
launcher_dir=$(absolute "$launcher_dir")
launcher="$launcher_dir/$name-host"
args=("$svhost")
if [ -n "$plugin" ]; then
  plugin=$(absolute "$plugin")
  [ -f "$plugin" ] || fail "plug-in library not found at $plugin"
  args+=(--plugin "$plugin")
fi

mkdir -p "$launcher_dir" "$hosts_dir"
# The browser passes the caller's origin as the first argument.
{
  echo '#!/bin/sh'
  printf 'exec'
  printf ' %q' "${args[@]}"
  echo ' native-messaging "$@"'
} > "$launcher.tmp"
chmod 755 "$launcher.tmp"
mv "$launcher.tmp" "$launcher"

template=$(cat "$here/$name.json.in")
template=${template//@HOST_PATH@/$launcher}
template=${template//@EXTENSION_ID@/$extension_id}
printf '%s\n' "$template" > "$manifest.tmp"
mv "$manifest.tmp" "$manifest"
echo "installed $manifest for extension $extension_id, starting $launcher"
