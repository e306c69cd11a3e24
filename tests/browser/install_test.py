#!/usr/bin/env python3
"""install.sh with awkward paths.

Each case installs with a stand-in svhost (a /bin/sh script that writes its
arguments, NUL-separated, to a file) whose own path, plug-in path and
launcher folder hold the case's characters, under a locale of the case. The
host manifest must parse as JSON and name the launcher exactly; the launcher,
run by /bin/sh as the browser would, must start the stand-in with exactly
the plug-in path, "native-messaging" and the browser's argument; what the
script writes is readable by all and writable by the user alone.

Exit status 0 passed, 1 failed.
"""

import argparse
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile

EXTENSION_ID = 'a' * 32
ORIGIN = 'chrome-extension://%s/' % EXTENSION_ID

# (name, locale, characters in every path)
CASES = [
    ('ampersand, C locale', 'C', 'grades & marks'),
    ('ampersand twice, UTF-8', 'C.UTF-8', 'a&&b&'),
    ('quotes and dollar, C locale', 'C', 'it\'s "$HOME" `x` \\n'),
    ('non-ASCII, C locale', 'C', 'Prüfung é ü'),
    ('non-ASCII, UTF-8', 'C.UTF-8', 'Prüfung; ~ * ?'),
    ('shell words, C locale', 'C', '$(touch pwned) ; | < > #'),
]

STAND_IN = '''#!/bin/sh
for a in "$@"; do printf '%s\\0' "$a"; done > "$(dirname "$0")/argv"
'''


def check(condition, text):
    if not condition:
        raise AssertionError(text)


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def run_case(install, root, name, locale, chars):
    base = os.path.join(root, chars)
    bin_dir = os.path.join(base, 'bin ' + chars)
    os.makedirs(bin_dir)
    svhost = os.path.join(bin_dir, 'svhost' + chars)
    with open(svhost, 'w') as f:
        f.write(STAND_IN)
    os.chmod(svhost, 0o755)
    plugin = os.path.join(bin_dir, 'lib' + chars + '.so')
    open(plugin, 'w').close()
    profile = os.path.join(base, 'profile')
    launcher_dir = os.path.join(base, 'launcher ' + chars)

    env = {k: v for k, v in os.environ.items() if not k.startswith('LC_') and k != 'LANG'}
    env['LC_ALL'] = locale
    # A tight umask must not leave the browser unable to read what it needs.
    done = subprocess.run(
        ['/bin/bash', '-c', 'umask 077; exec "$@"', 'install', install, '--svhost', svhost,
         '--plugin', plugin, '--extension-id', EXTENSION_ID, '--profile', profile,
         '--launcher-dir', launcher_dir],
        capture_output=True, env=env, timeout=30)
    check(done.returncode == 0, '%s: install.sh failed: %s' % (name, done.stderr.decode(errors='replace')))

    manifest_path = os.path.join(profile, 'NativeMessagingHosts', 'org.scrivo.svplugin2.json')
    with open(manifest_path, 'rb') as f:
        manifest = json.loads(f.read().decode('utf-8'))
    launcher = os.path.join(launcher_dir, 'org.scrivo.svplugin2-host')
    check(manifest['path'] == launcher, '%s: manifest path %r, launcher %r' % (name, manifest['path'], launcher))
    check(manifest['allowed_origins'] == [ORIGIN], '%s: allowed_origins %r' % (name, manifest['allowed_origins']))
    check(manifest['name'] == 'org.scrivo.svplugin2' and manifest['type'] == 'stdio',
          '%s: manifest %r' % (name, manifest))
    check(mode(manifest_path) == 0o644, '%s: manifest mode %o' % (name, mode(manifest_path)))
    check(mode(launcher) == 0o755, '%s: launcher mode %o' % (name, mode(launcher)))
    check(mode(launcher_dir) == 0o755, '%s: launcher folder mode %o' % (name, mode(launcher_dir)))
    check(not [n for n in os.listdir(launcher_dir) if n.endswith('.tmp')], '%s: a .tmp file is left' % name)

    # As the browser starts it: the launcher's own #! line, i.e. /bin/sh.
    ran = subprocess.run([launcher, ORIGIN], capture_output=True, env=env, cwd=root, timeout=30)
    check(ran.returncode == 0, '%s: the launcher failed: %s' % (name, ran.stderr.decode(errors='replace')))
    with open(os.path.join(bin_dir, 'argv'), 'rb') as f:
        argv = f.read().split(b'\0')[:-1]
    expected = [os.fsencode(a) for a in ['--plugin', plugin, 'native-messaging', ORIGIN]]
    check(argv == expected, '%s: the launcher ran the host with %r' % (name, argv))
    check(not os.path.exists(os.path.join(root, 'pwned')), '%s: a path ran a command' % name)


def run_refusals(install, root):
    """A path the launcher could not carry is refused, and nothing is written."""
    svhost = os.path.join(root, 'svhost')
    with open(svhost, 'w') as f:
        f.write(STAND_IN)
    os.chmod(svhost, 0o755)
    profile = os.path.join(root, 'refused-profile')
    for name, launcher_dir in [('newline', os.path.join(root, 'a\nb')),
                               ('not UTF-8', os.fsdecode(os.path.join(root, 'caf').encode() + b'\xe9'))]:
        done = subprocess.run([install, '--svhost', svhost, '--extension-id', EXTENSION_ID,
                               '--profile', profile, '--launcher-dir', launcher_dir],
                              capture_output=True, timeout=30)
        check(done.returncode != 0, '%s: install.sh accepted the launcher folder' % name)
        manifest = os.path.join(profile, 'NativeMessagingHosts', 'org.scrivo.svplugin2.json')
        check(not os.path.exists(manifest), '%s: a manifest was written' % name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--install', required=True)
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix='installtest-')
    try:
        for name, locale, chars in CASES:
            run_case(args.install, root, name, locale, chars)
            print('ok:', name)
        run_refusals(args.install, root)
        print('ok: refused paths')
    except AssertionError as e:
        print('FAILED:', e)
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print('install test passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
