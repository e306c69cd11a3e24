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
# The browser, running as this user, only reads these; nobody else writes them.
umask 022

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

absolute() { # path -> absolute path; a control character is surely a mistake
  local p
  p=$(realpath -m -- "$1")
  case "$p" in
    *[[:cntrl:]]*) fail "control characters in path $p" ;;
  esac
  printf '%s' "$p"
}
command -v python3 >/dev/null || fail "python3 is needed to write the host manifest"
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
trap 'rm -f "$manifest.tmp" "$launcher.tmp"' EXIT
# Both files come from one small program: the manifest through a JSON
# encoder, the launcher with every word in POSIX single quotes, so that no
# character of a path (&, quotes, $, non-ASCII) changes what /bin/sh or the
# browser reads, whatever the locale. Paths travel as arguments, never as
# program text.
python3 - "$here/$name.json.in" "$manifest.tmp" "$launcher.tmp" "$launcher" "$extension_id" "${args[@]}" <<'PYTHON'
import json
import os
import shlex
import sys

template, manifest_out, launcher_out, launcher, extension_id, *command = sys.argv[1:]
try:
    # The browser reads the manifest as UTF-8 text.
    launcher_text = os.fsencode(launcher).decode('utf-8')
except UnicodeDecodeError:
    sys.exit('install.sh: the launcher path is not UTF-8: %r' % os.fsencode(launcher))
with open(template, encoding='utf-8') as f:
    manifest = json.load(f)
manifest['path'] = launcher_text
manifest['allowed_origins'] = ['chrome-extension://%s/' % extension_id]
with open(manifest_out, 'w', encoding='ascii') as f:
    json.dump(manifest, f, indent=2)
    f.write('\n')
# The browser passes the caller's origin as the first argument.
words = ' '.join(shlex.quote(word) for word in command)
with open(launcher_out, 'wb') as f:
    f.write(b'#!/bin/sh\nexec ' + os.fsencode(words) + b' native-messaging "$@"\n')
os.chmod(launcher_out, 0o755)
PYTHON
mv "$launcher.tmp" "$launcher"
mv "$manifest.tmp" "$manifest"
echo "installed $manifest for extension $extension_id, starting $launcher"
