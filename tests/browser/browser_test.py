#!/usr/bin/env python3
"""The second plug-in in a real browser.

Headless Chromium with our extension and our native-messaging host (svhost
with the real plug-in library, the real KiroShim and the shim tests' fake
camera library showing a generated sheet) opens test pages served from
127.0.0.1 by this script, and we read what the pages saw over the DevTools
protocol (--remote-debugging-pipe: NUL-terminated JSON on descriptors 3 and 4).

Checks: the options page's origin parsing (plain http:// only for this
computer); a page outside the origin list gets no object; a listed page gets
the 14 methods and featureMap; with no host installed every call is refused
with a clear text; without the handshake setImageCallback and the typer are
refused with "bad_auth" and the refused callback is released; with it the
page lists the cameras, starts one and shows frames that are the camera's
JPEG byte for byte, and a replaced callback is released; a plug-in alert is
a dialog the page waits on; closing a tab ends its host and its shim; a
plain-http site from an older stored list is served nothing and named as
refused;
a site taken off the list loses the object; the relay refuses non-tab
senders. The host is installed, under LC_ALL=C, with its launcher in a folder
whose name holds "&" and non-ASCII letters. Prints the frame rate and latency
measured; keeps one screenshot.

Exit status 0 passed, 1 failed, 77 skipped (Chromium cannot start here;
under CI=true, where tools/setup.sh installs it, that fails too).
"""

import argparse
import base64
import fcntl
import http.server
import json
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
EXPECTED_MEMBERS = sorted([
    'getVersion', 'getChallenge', 'setChallengeResponse', 'getHotKeyPressed', 'initTyper',
    'typeScores', 'typeScoreStrings', 'setTyperStrings', 'clearTyperStrings', 'supports',
    'getCameraList', 'setCamera', 'stopCamera', 'setImageCallback', 'featureMap'])
FEATURES = {name: True for name in
            ['kiroCallback', 'typerArrows', 'typer', 'typerStrings', 'setTyperStrings', 'rkeyDelay']}
CAMERAS = {'0x09A10008': 'KIRO D22T', '0x09A1000F': 'KIRO D480'}
# A name that resolves to this computer but is not one of its names: a
# plain-http site elsewhere on the network, as far as the extension can tell.
PLAIN_HOST = 'grades.example.test'
LOCAL_ONLY = 'plain http:// is allowed only for localhost, 127.0.0.1 and [::1]; use https:// for '


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(condition, text):
    if not condition:
        raise Failure(text)


class Cdp:
    """A DevTools protocol client over Chromium's debugging pipe."""

    def __init__(self, to_browser, from_browser):
        self.to_browser = to_browser
        self.from_browser = from_browser
        self.next_id = 1
        self.answers = {}
        self.events = []
        self.closed = False
        self.cv = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        buffer = b''
        while True:
            try:
                chunk = os.read(self.from_browser, 1 << 20)
            except OSError:
                chunk = b''
            if not chunk:
                with self.cv:
                    self.closed = True
                    self.cv.notify_all()
                return
            buffer += chunk
            while b'\0' in buffer:
                text, buffer = buffer.split(b'\0', 1)
                message = json.loads(text)
                with self.cv:
                    if 'id' in message:
                        self.answers[message['id']] = message
                    else:
                        self.events.append(message)
                    self.cv.notify_all()

    def call(self, method, params=None, session=None, timeout=15):
        with self.cv:
            call_id = self.next_id
            self.next_id += 1
        message = {'id': call_id, 'method': method, 'params': params or {}}
        if session:
            message['sessionId'] = session
        data = json.dumps(message).encode() + b'\0'
        while data:
            data = data[os.write(self.to_browser, data):]
        deadline = time.monotonic() + timeout
        with self.cv:
            while call_id not in self.answers:
                left = deadline - time.monotonic()
                if self.closed or left <= 0:
                    raise Failure('%s: no answer from the browser' % method)
                self.cv.wait(left)
            answer = self.answers.pop(call_id)
        if 'error' in answer:
            raise Failure('%s: %s' % (method, answer['error'].get('message')))
        return answer['result']

    def wait_event(self, session, method, timeout):
        """The first event of that name from the session, taken off the list."""
        deadline = time.monotonic() + timeout
        with self.cv:
            while True:
                for event in self.events:
                    if event.get('method') == method and event.get('sessionId') == session:
                        self.events.remove(event)
                        return event['params']
                left = deadline - time.monotonic()
                if self.closed or left <= 0:
                    raise Failure('no %s event' % method)
                self.cv.wait(left)

    def evaluate(self, session, expression, timeout=15):
        result = self.call('Runtime.evaluate', {
            'expression': expression, 'awaitPromise': True, 'returnByValue': True, 'userGesture': True,
        }, session, timeout)
        if 'exceptionDetails' in result:
            raise Failure('%s: %s' % (expression, json.dumps(result['exceptionDetails'])[:400]))
        return result['result'].get('value')

    def open(self, url, watch_page=False):
        """A new tab; with watch_page its page events (dialogs) are enabled
        before it loads url."""
        target = self.call('Target.createTarget', {'url': 'about:blank' if watch_page else url})['targetId']
        session = self.call('Target.attachToTarget', {'targetId': target, 'flatten': True})['sessionId']
        if watch_page:
            self.call('Page.enable', session=session)
            self.call('Page.navigate', {'url': url}, session)
        return target, session

    def wait_for(self, session, expression, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                value = self.evaluate(session, expression)
            except Failure:
                value = None  # the page is still loading
            if value:
                return value
            time.sleep(0.1)
        raise Failure('gave up waiting for ' + expression)


def serve(routes):
    """A 127.0.0.1 server on a free port for a few fixed files."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            path = self.path.split('?', 1)[0]
            if path not in routes:
                self.send_error(404)
                return
            with open(routes[path], 'rb') as f:
                body = f.read()
            self.send_response(200)
            self.send_header('Content-Type', 'text/html' if path.endswith('.html') else 'text/javascript')
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def processes_of(folder):
    """Pids of live non-browser processes whose program or command line is in folder."""
    found = []
    for name in os.listdir('/proc'):
        if not name.isdigit():
            continue
        try:
            exe = os.readlink('/proc/%s/exe' % name)
            with open('/proc/%s/cmdline' % name, 'rb') as f:
                cmdline = f.read().decode(errors='replace')
            with open('/proc/%s/stat' % name) as f:
                state = f.read().rsplit(')', 1)[1].split()[0]
        except OSError:
            continue
        if state == 'Z' or 'chrom' in os.path.basename(exe):
            continue
        if exe.startswith(folder) or folder in cmdline:
            found.append((int(name), os.path.basename(exe)))
    return found


def jpeg_size(data):
    """(width, height) from a JPEG's frame header, None when there is none."""
    check(data[:2] == b'\xff\xd8' and data[-2:] == b'\xff\xd9', 'the frame is not a whole JPEG')
    i = 2
    while i + 4 <= len(data):
        if data[i] != 0xFF:
            return None
        marker = data[i + 1]
        length = struct.unpack('>H', data[i + 2:i + 4])[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            height, width = struct.unpack('>HH', data[i + 5:i + 9])
            return width, height
        i += 2 + length
    return None


class BrowserTest:
    def __init__(self, args):
        self.args = args
        self.root = tempfile.mkdtemp(prefix='browsertest-')
        self.browser = None
        self.cdp = None
        self.servers = []

    # ---- set-up -------------------------------------------------------

    def install_host(self):
        """The plug-in's install layout with the fake camera, and the host manifest."""
        a = self.args
        self.host = os.path.join(self.root, 'host')
        shim_dir = os.path.join(self.host, 'KiroShim.app', 'Contents', 'MacOS')
        os.makedirs(shim_dir)
        shutil.copy(a.plugin, os.path.join(self.host, 'libSVPlugin2.so'))
        shutil.copy(a.shim, os.path.join(shim_dir, 'KiroShim'))
        shutil.copy(a.fake_library, os.path.join(shim_dir, 'libKiroUsbCtrlDll.so'))
        self.picture = os.path.join(self.host, 'picture.jpg')
        made = subprocess.run([a.sheet_jpeg, self.picture, str(a.width), str(a.height), str(a.jpeg_bytes)],
                              capture_output=True, text=True, timeout=60)
        check(made.returncode == 0, 'sheet_jpeg: ' + made.stderr)
        with open(self.picture, 'rb') as f:
            self.jpeg = f.read()
        self.profile = os.path.join(self.root, 'profile')
        env = {k: v for k, v in os.environ.items() if not k.startswith('LC_') and k != 'LANG'}
        env['LC_ALL'] = 'C'
        installed = subprocess.run(
            [a.install, '--svhost', a.svhost, '--plugin', os.path.join(self.host, 'libSVPlugin2.so'),
             '--profile', self.profile, '--launcher-dir', os.path.join(self.root, 'launcher & Prüfung')],
            capture_output=True, text=True, timeout=30, env=env)
        check(installed.returncode == 0, 'install.sh: ' + installed.stderr)
        with open(os.path.join(self.profile, 'NativeMessagingHosts', 'org.scrivo.svplugin2.json')) as f:
            self.extension_id = json.load(f)['allowed_origins'][0].split('/')[2]

    def copy_extension(self):
        """The extension as shipped, plus access to 127.0.0.1 granted up front:
        a headless browser cannot show the prompt the options page raises."""
        self.extension = os.path.join(self.root, 'extension')
        shutil.copytree(self.args.extension, self.extension)
        path = os.path.join(self.extension, 'manifest.json')
        with open(path) as f:
            manifest = json.load(f)
        # The plain-http site stands for one an older version was given.
        manifest['host_permissions'] = ['http://127.0.0.1/*', 'http://%s/*' % PLAIN_HOST]
        with open(path, 'w') as f:
            json.dump(manifest, f)

    def start_servers(self):
        page_dir = os.path.dirname(os.path.abspath(__file__))
        routes = {
            '/page.html': os.path.join(page_dir, 'page.html'),
            '/test_page.js': os.path.join(page_dir, 'test_page.js'),
            '/page_handshake.js': self.args.page_handshake,
        }
        self.servers = [serve(routes), serve(routes)]
        self.listed = 'http://127.0.0.1:%d' % self.servers[0].server_address[1]
        self.unlisted = 'http://127.0.0.1:%d' % self.servers[1].server_address[1]
        self.plain = 'http://%s:%d' % (PLAIN_HOST, self.servers[1].server_address[1])

    def start_browser(self):
        a = self.args
        chromium = shutil.which(a.chromium)
        if not chromium:
            raise Skip('no %s on this machine' % a.chromium)
        home = os.path.join(self.root, 'home')
        os.makedirs(home)
        self.times = os.path.join(self.host, 'captures.txt')
        env = dict(os.environ)
        env.update({
            'HOME': home,
            'XDG_CONFIG_HOME': os.path.join(home, '.config'),
            'XDG_CACHE_HOME': os.path.join(home, '.cache'),
            'XDG_DATA_HOME': os.path.join(home, '.local', 'share'),
            # What the host and its shim read (the browser passes its
            # environment on to the native-messaging host).
            'FAKE_KIRO_OPEN': ','.join(CAMERAS),
            'FAKE_KIRO_JPEG': self.picture,
            'FAKE_KIRO_LOG': os.path.join(self.host, 'calls.log'),
            'FAKE_KIRO_TIMES': self.times,
        })
        # With no display the host's typer cannot start, which it reports
        # with an alert; the headless browser needs none.
        env.pop('DISPLAY', None)
        env.pop('WAYLAND_DISPLAY', None)
        flags = [
            '--headless=new', '--user-data-dir=' + self.profile,
            '--load-extension=' + self.extension, '--disable-extensions-except=' + self.extension,
            # Only the last of these flags counts. An http:// address is
            # used as it is, never tried as https:// first.
            '--disable-features=DisableLoadExtensionCommandLineSwitch,HttpsUpgrades',
            '--host-resolver-rules=MAP %s 127.0.0.1' % PLAIN_HOST,
            '--remote-debugging-pipe', '--window-size=1024,800',
            '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
            '--disable-component-update', '--disable-sync', '--no-default-browser-check',
            # Containers often give /dev/shm only a few megabytes.
            '--disable-dev-shm-usage',
        ]
        if os.geteuid() == 0:
            flags.append('--no-sandbox')
        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()
        # Out of the way of 3 and 4, which the shell below fills.
        to_browser_r = self.move_above(to_browser_r, 10)
        from_browser_w = self.move_above(from_browser_w, 10)
        self.browser_log = os.path.join(self.root, 'browser-stderr.txt')
        log = open(self.browser_log, 'wb')
        # The shell puts our pipe ends on descriptors 3 and 4, where the
        # browser looks for them.
        script = 'exec "$0" "$@" 3<&%d 4>&%d %d<&- %d>&-' % (to_browser_r, from_browser_w, to_browser_r,
                                                            from_browser_w)
        self.browser = subprocess.Popen(
            ['/bin/bash', '-c', script, chromium] + flags + ['about:blank'],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env,
            pass_fds=(to_browser_r, from_browser_w), start_new_session=True)
        log.close()
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.cdp = Cdp(to_browser_w, from_browser_r)
        try:
            version = self.cdp.call('Browser.getVersion', timeout=30)
        except Failure:
            raise Skip('Chromium did not start: ' + self.browser_tail())
        print('browser:', version.get('product'))

    @staticmethod
    def move_above(fd, lowest):
        moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, lowest)
        os.close(fd)
        return moved

    def browser_tail(self):
        try:
            with open(self.browser_log, errors='replace') as f:
                return f.read()[-1500:]
        except OSError:
            return ''

    def wait_for_extension(self):
        prefix = 'chrome-extension://%s/' % self.extension_id
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            targets = self.cdp.call('Target.getTargets')['targetInfos']
            if any(t['type'] == 'service_worker' and t['url'].startswith(prefix) for t in targets):
                return
            time.sleep(0.1)
        raise Failure('the extension %s did not start' % self.extension_id)

    # ---- the checks ---------------------------------------------------

    def run_page(self, url, seconds):
        target, session = self.cdp.open(url)
        result = self.cdp.wait_for(session, 'window.testResult', seconds)
        return target, session, result

    def check_options(self):
        target, session = self.open_options()
        # (line, the origin accepted, or the text refusing it, or None)
        table = [
            ('https://grades.example.org', 'https://grades.example.org'),
            ('HTTPS://Grades.Example.org/', None),  # the same site again
            (' https://b.example:443 ', 'https://b.example'),
            ('', None),
            ('https://localhost:8443', 'https://localhost:8443'),
            ('http://127.0.0.1:8080', 'http://127.0.0.1:8080'),
            ('http://LOCALHOST:3000/', 'http://localhost:3000'),
            ('http://[0:0:0:0:0:0:0:1]:8080', 'http://[::1]:8080'),
            ('http://127.1', 'http://127.0.0.1'),  # the parser's own spelling of 127.0.0.1
            ('http://grades.example.org', LOCAL_ONLY + 'http://grades.example.org'),
            ('http://localhost.example.org:8080', LOCAL_ONLY + 'http://localhost.example.org:8080'),
            ('http://localhost.', LOCAL_ONLY + 'http://localhost.'),
            ('http://127.0.0.2', LOCAL_ONLY + 'http://127.0.0.2'),
            ('http://[::ffff:127.0.0.1]', LOCAL_ONLY + 'http://[::ffff:7f00:1]'),
            ('http://192.168.1.10:8080', LOCAL_ONLY + 'http://192.168.1.10:8080'),
            ('https://*.example.org', 'not a single site: https://*.example.org'),
            ('https://user:pw@grades.example.org', 'not a single site: https://user:pw@grades.example.org'),
            ('ftp://files.example.org', 'not https:// or http://: ftp://files.example.org'),
            ('file:///tmp', 'not https:// or http://: file:///tmp'),
            ('https://grades.example.org/path', 'a site has no path: https://grades.example.org/path'),
            ('grades', 'not an origin: grades'),
        ]
        parsed = self.cdp.evaluate(session, 'parseOrigins(%s)' % json.dumps('\n'.join(line for line, _ in table)))
        accepted = [out for _, out in table if out and out.startswith(('https://', 'http://'))]
        refused = [out for _, out in table if out and not out.startswith(('https://', 'http://'))]
        check(parsed == {'origins': accepted, 'bad': refused}, 'origin list parsing: %s' % parsed)
        # What the user is told on saving a plain-http site elsewhere.
        shown = self.cdp.evaluate(session, '''(() => {
            document.getElementById('origins').value = 'https://grades.example.org\\nhttp://grades.example.org';
            document.getElementById('save').click();
            return document.getElementById('status').textContent;
        })()''')
        check(shown == 'Not saved: ' + LOCAL_ONLY + 'http://grades.example.org', 'saving a plain-http site: %s' % shown)
        # Nor would the browser grant the access: the manifest does not offer
        # it. (Where it does, the browser asks the user and no answer comes.)
        try:
            asked = self.cdp.evaluate(session, "chrome.permissions.request({ origins: ['http://grades.example.org/*'] })"
                                      ".then(String, (e) => e.message)", timeout=5)
        except Failure:
            asked = 'the browser asks the user'
        check(asked == 'Only permissions specified in the manifest may be requested.',
              'access to a plain-http site: %s' % asked)
        self.save_origins(session, [self.listed])
        # The relay serves tabs only: an extension page is not a listed page.
        refused = self.cdp.evaluate(session, '''new Promise((resolve) => {
            const port = chrome.runtime.connect({ name: 'svplugin2' });
            port.onMessage.addListener(resolve);
            port.postMessage({ cmd: 'New', id: 1, mimetype: 'application/x-svplugin2' });
        })''')
        check(refused == {'cmd': 'Disconnected', 'error': 'origin not allowed'}, 'relay from a non-tab: %s' % refused)
        check(not processes_of(self.root), 'a host started for a refused sender')
        self.options = (target, session)

    def save_origins(self, session, origins):
        saved = self.cdp.evaluate(session, 'saveOrigins(%s)' % json.dumps(origins))
        check(saved.startswith('Saved'), 'saving the origin list: %s' % saved)

    def check_old_list(self):
        """A plain-http site that an older version stored and registered
        scripts for: the relay serves it nothing, the options page names it
        as refused and lists only what is still accepted."""
        both = json.dumps([self.listed, self.plain])
        self.cdp.evaluate(self.options[1], 'chrome.storage.local.set({ [SCRIVO_ORIGINS_KEY]: %s })'
                          '.then(() => scrivoSyncContentScripts(%s))' % (both, both))
        target, _, result = self.run_page(self.plain + '/page.html?mode=noauth', 20)
        errors = {v['error'] for k, v in result.items() if k != 'functions'}
        check(errors == {'Scrivo host not available: origin not allowed'}, 'a plain-http site: %s' % result)
        check(not processes_of(self.root), 'a host started for a plain-http site')
        self.cdp.call('Target.closeTarget', {'targetId': target})

        self.cdp.call('Target.closeTarget', {'targetId': self.options[0]})
        self.options = self.open_options()
        shown = self.cdp.wait_for(self.options[1], 'document.getElementById("status").textContent', 10)
        check(shown == 'Not served, from the saved list: ' + LOCAL_ONLY + self.plain + '. Save to drop them.',
              'the options page on an older list: %s' % shown)
        listed = self.cdp.evaluate(self.options[1], 'document.getElementById("origins").value')
        check(listed == self.listed, 'the options page lists %r' % listed)

    def open_options(self):
        target, session = self.cdp.open('chrome-extension://%s/options.html' % self.extension_id)
        self.cdp.wait_for(session, 'document.readyState === "complete" && typeof saveOrigins === "function"', 10)
        return target, session

    def check_removed_origin(self):
        self.save_origins(self.options[1], [])
        target, _, probe = self.run_page(self.listed + '/page.html?mode=probe', 10)
        check(probe == {'hasObject': False}, 'a page taken off the list: %s' % probe)
        self.cdp.call('Target.closeTarget', {'targetId': target})

    def check_origins(self):
        target, _, unlisted = self.run_page(self.unlisted + '/page.html?mode=probe', 10)
        check(unlisted == {'hasObject': False}, 'a page outside the list: %s' % unlisted)
        self.cdp.call('Target.closeTarget', {'targetId': target})
        target, _, listed = self.run_page(self.listed + '/page.html?mode=probe', 10)
        check(listed == {'hasObject': True, 'members': EXPECTED_MEMBERS, 'featureMapIsPromise': True},
              'a listed page: %s' % listed)
        self.cdp.call('Target.closeTarget', {'targetId': target})

    def check_host_missing(self):
        manifest = os.path.join(self.profile, 'NativeMessagingHosts', 'org.scrivo.svplugin2.json')
        os.rename(manifest, manifest + '.off')
        try:
            target, _, result = self.run_page(self.listed + '/page.html?mode=noauth', 20)
        finally:
            os.rename(manifest + '.off', manifest)
        result.pop('functions')
        errors = [v.get('error', '') for v in result.values()]
        check(all(e.startswith('Scrivo host not available: ') for e in errors), 'with no host: %s' % result)
        print('with no host:', errors[0])
        self.cdp.call('Target.closeTarget', {'targetId': target})

    def check_no_handshake(self):
        target, _, result = self.run_page(self.listed + '/page.html?mode=noauth', 20)
        functions = result.pop('functions')
        check(result == {'version': {'value': '2.4.2.2'}, 'imageCallback': {'error': 'bad_auth'},
                         'typerStrings': {'error': 'bad_auth'}, 'longArgument': {'error': 'Message too long'},
                         'manyScores': {'error': 'bad_auth'}},
              'a page without the handshake: %s' % result)
        # The plug-in never took the refused callback.
        check(len(functions['handed']) == 1 and functions['released'] == functions['handed'],
              'the refused callback: %s' % functions)
        self.close_and_check_ended(target)

    def check_alert(self):
        """The host's typer cannot start here (no display): the plug-in's
        alert is a dialog, and initTyper ends only once it is read."""
        target, session = self.cdp.open(self.listed + '/page.html?mode=typer', watch_page=True)
        dialog = self.cdp.wait_event(session, 'Page.javascriptDialogOpening', 30)
        check(dialog['type'] == 'alert' and dialog['message'] == 'Zuzed Idid Typer Error', 'the dialog: %s' % dialog)
        held = 0.5
        time.sleep(held)
        self.cdp.call('Page.handleJavaScriptDialog', {'accept': True}, session)
        result = self.cdp.wait_for(session, 'window.testResult', 20)
        check(result.get('initTyper') == {'value': None}, 'initTyper: %s' % result)
        check(result['waitedMs'] >= held * 1000 - 50, 'initTyper ended %d ms after the call, the alert open %d ms'
              % (result['waitedMs'], held * 1000))
        print('alert shown:', dialog['message'])
        self.close_and_check_ended(target)

    def check_camera(self):
        seconds = self.args.seconds
        # A loaded machine delivers fewer frames a second than the camera
        # takes; stopCamera's answer then waits behind the frames queued.
        target, session, result = self.run_page(self.listed + '/page.html?mode=camera&seconds=%d' % seconds,
                                                seconds + 60)
        check('failure' not in result, 'camera page: %s' % result.get('failure'))
        check(result['version'] == '2.4.2.2', 'version %s' % result['version'])
        check(result['featureMap'] == FEATURES, 'featureMap %s' % result['featureMap'])
        check(result['cameras'] == list(CAMERAS.values()), 'cameras %s' % result['cameras'])
        check(result['shown'] == {'value': {'width': self.args.width, 'height': self.args.height}},
              'the <img> shows %s' % result['shown'])
        url = self.cdp.evaluate(session, 'window.lastFrame')
        prefix = 'data:image/jpeg;base64,'
        check(url.startswith(prefix), 'frame URL starts %r' % url[:40])
        frame = base64.b64decode(url[len(prefix):], validate=True)
        check(jpeg_size(frame) == (self.args.width, self.args.height), 'frame size %s' % (jpeg_size(frame),))
        check(frame == self.jpeg, 'the frame is not the camera picture')
        functions = result['functions']
        check(result['replacedCalls'] == 0 and len(functions['handed']) == 2 and
              functions['released'] == functions['handed'][:1],
              'the replaced callback: %s, called %d times' % (functions, result['replacedCalls']))

        shot = self.cdp.call('Page.captureScreenshot', {'format': 'png'}, session)
        os.makedirs(self.args.artefacts, exist_ok=True)
        shot_path = os.path.join(self.args.artefacts, 'browser-frame.png')
        with open(shot_path, 'wb') as f:
            f.write(base64.b64decode(shot['data']))
        print('screenshot:', shot_path)
        self.report_speed(result)
        self.close_and_check_ended(target)

    def report_speed(self, result):
        arrivals = result['arrivals']
        with open(self.times) as f:
            captures = [int(line) / 1000.0 for line in f if line.strip()]
        count = min(len(arrivals), len(captures))
        latencies = sorted(arrivals[i] - captures[i] for i in range(count))
        span = (arrivals[-1] - arrivals[0]) / 1000.0
        fps = (len(arrivals) - 1) / span if span > 0 else 0.0
        print('frames: %d of %d bytes (%d captured) in %d s; %.1f frames/s to the page; '
              'camera to page callback median %.1f ms (min %.1f, max %.1f)' % (
                  len(arrivals), len(self.jpeg), len(captures), self.args.seconds, fps,
                  statistics.median(latencies), latencies[0], latencies[-1]))
        check(len(arrivals) >= 3, 'only %d frames arrived' % len(arrivals))

    def close_and_check_ended(self, target):
        running = processes_of(self.root)
        names = sorted(name for _, name in running)
        check('svhost' in names and 'KiroShim' in names, 'host and shim before closing: %s' % names)
        self.cdp.call('Target.closeTarget', {'targetId': target})
        deadline = time.monotonic() + 20
        while processes_of(self.root) and time.monotonic() < deadline:
            time.sleep(0.1)
        left = processes_of(self.root)
        check(not left, 'still running after the tab closed: %s' % left)

    # ---- tear-down ----------------------------------------------------

    def stop(self):
        if self.browser and self.browser.poll() is None:
            try:
                self.cdp.call('Browser.close', timeout=5)
                self.browser.wait(timeout=10)
            except (Failure, OSError, subprocess.TimeoutExpired):
                pass
            if self.browser.poll() is None:
                os.killpg(self.browser.pid, signal.SIGKILL)
                self.browser.wait()
        for pid, _ in processes_of(self.root):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        for server in self.servers:
            server.shutdown()
            server.server_close()
        shutil.rmtree(self.root, ignore_errors=True)

    def run(self):
        try:
            for step in [self.install_host, self.copy_extension, self.start_servers, self.start_browser,
                         self.wait_for_extension, self.check_options, self.check_origins,
                         self.check_host_missing, self.check_no_handshake, self.check_alert,
                         self.check_camera, self.check_old_list, self.check_removed_origin]:
                started = time.monotonic()
                step()
                print('%s: %.1f s' % (step.__name__, time.monotonic() - started))
            print('browser test passed')
            return 0
        except Skip as e:
            if os.environ.get('CI') == 'true':
                print('FAILED (CI=true, where tools/setup.sh installs Chromium):', e)
                return 1
            print('SKIPPED:', e)
            return SKIP
        except Failure as e:
            print('FAILED:', e)
            print('--- browser output ---\n' + self.browser_tail())
            return 1
        finally:
            self.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--chromium', default='chromium')
    for name in ['svhost', 'plugin', 'shim', 'fake-library', 'sheet-jpeg', 'install', 'extension',
                 'page-handshake', 'artefacts']:
        parser.add_argument('--' + name, required=True)
    parser.add_argument('--width', type=int, default=1600)
    parser.add_argument('--height', type=int, default=1200)
    parser.add_argument('--jpeg-bytes', type=int, default=250 * 1024)
    parser.add_argument('--seconds', type=int, default=3)
    args = parser.parse_args()
    sys.stdout.reconfigure(line_buffering=True)
    return BrowserTest(args).run()


if __name__ == '__main__':
    sys.exit(main())
