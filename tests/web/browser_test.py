#!/usr/bin/env python3
"""The pages in a real browser: Debian's Chromium, headless, through
chromedriver, against the console simulator behind a real kavrel-gateway on
127.0.0.1. Every process started here is stopped here, also on failure.

    browser_test.py --gateway G --sim S --out DIR
"""

import argparse
import atexit
import hashlib
import json
import os
import queue
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

ARGS = None
WATCH_TOKEN = 'watch-token-for-the-wall-screen'
OPERATE_TOKEN = 'operate-token-for-the-studio-desk'


STARTED = []


@atexit.register
def _end_leftovers():
    # Whatever path a failure took, no peer outlives the test.
    for proc in STARTED:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Sim:
    """The console simulator: its device line, its stdin, its frame log."""

    def __init__(self, args=()):
        self.proc = subprocess.Popen([ARGS.sim, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, bufsize=1)
        STARTED.append(self.proc)
        first = self.proc.stdout.readline().strip()
        if not first.startswith('console on '):
            self.stop()
            raise RuntimeError('simulator said: ' + first)
        self.device = first[len('console on '):]
        self.log = []
        self.out = queue.Queue()
        threading.Thread(target=self._read, args=(self.proc.stderr, self.log.append), daemon=True).start()
        threading.Thread(target=self._read, args=(self.proc.stdout, self.out.put), daemon=True).start()

    @staticmethod
    def _read(stream, keep):
        for line in stream:
            keep(line.rstrip('\n'))

    def send(self, line):
        self.proc.stdin.write(line + '\n')
        self.proc.stdin.flush()

    def module_bytes(self, module):
        """Module place n's 29 option bytes as the simulator holds them."""
        self.send('dump')
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            line = self.out.get(timeout=5)
            prefix = 'dump module %d ' % module
            if line.startswith(prefix):
                return [int(b, 16) for b in line[len(prefix):].split()]
        raise AssertionError('no dump of module %d' % module)

    def received(self, prefix):
        return [line for line in list(self.log) if line.startswith('<- ' + prefix)]

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.send('quit')
                self.proc.wait(timeout=3)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


class Gateway:
    """kavrel-gateway on 127.0.0.1 with an access file of two tokens."""

    def __init__(self, device, folder):
        self.port = free_port()
        access = os.path.join(folder, 'access.json')
        with open(access, 'w') as f:
            json.dump({'clients': [
                {'name': 'wall', 'role': 'watch', 'token_sha256': hashlib.sha256(WATCH_TOKEN.encode()).hexdigest()},
                {'name': 'desk', 'role': 'operate',
                 'token_sha256': hashlib.sha256(OPERATE_TOKEN.encode()).hexdigest()}]}, f)
        env = dict(os.environ, XDG_CONFIG_HOME=folder + '/config', XDG_STATE_HOME=folder + '/state',
                   XDG_DATA_HOME=folder + '/data')
        self.log = []
        self.proc = subprocess.Popen([ARGS.gateway, '--port', device, '--listen', '127.0.0.1:%d' % self.port,
                                      '--access', access],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
        STARTED.append(self.proc)
        threading.Thread(target=lambda: [self.log.append(l.rstrip()) for l in self.proc.stdout], daemon=True).start()
        deadline = time.monotonic() + 10
        while not any('link: linked' in l for l in self.log):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.stop()
                raise RuntimeError('gateway did not link: ' + ' | '.join(self.log))
            time.sleep(0.05)
        self.url = 'http://127.0.0.1:%d' % self.port

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def chromium(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    for flag in ('--headless', '--no-sandbox', '--disable-dev-shm-usage', '--disable-gpu', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update', '--disable-sync',
                 '--user-data-dir=' + profile, '--window-size=1280,900'):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)


BROWSER = {}


def setUpModule():
    # One browser for every test: it is the slowest thing to start.
    BROWSER['profile'] = tempfile.TemporaryDirectory()
    BROWSER['driver'] = chromium(BROWSER['profile'].name)


def tearDownModule():
    if 'driver' in BROWSER:
        BROWSER.pop('driver').quit()
    if 'profile' in BROWSER:
        BROWSER.pop('profile').cleanup()


class Rig(unittest.TestCase):
    """A simulator and a gateway on it, per test class."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.sim = cls.gateway = None
        cls.browser = BROWSER['driver']
        try:
            cls.sim = Sim(['--id', 'Studio B'])
            cls.gateway = Gateway(cls.sim.device, cls.folder.name)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for peer in (cls.gateway, cls.sim):
            if peer:
                peer.stop()
        cls.folder.cleanup()

    def wait(self, condition, what, timeout=10):
        try:
            return WebDriverWait(self.browser, timeout, poll_frequency=0.05).until(lambda d: condition(d))
        except Exception:
            self.fail('waited in vain for ' + what)

    def lamp(self, key):
        return self.browser.find_element(By.CSS_SELECTOR, '[data-lamp="%s"]' % key).get_attribute('data-state')

    def shot(self, name):
        os.makedirs(ARGS.out, exist_ok=True)
        self.browser.save_screenshot(os.path.join(ARGS.out, name + '.png'))

    def set_size(self, width, height):
        # The viewport itself, not the window around it.
        self.browser.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                                     {'width': width, 'height': height, 'deviceScaleFactor': 1,
                                      'mobile': width < 600})

    def set_dark(self, dark):
        self.browser.execute_cdp_cmd('Emulation.setEmulatedMedia', {
            'features': [{'name': 'prefers-color-scheme', 'value': 'dark' if dark else 'light'}]})

    def sign_in(self, token):
        b = self.browser
        b.get(self.gateway.url + '/')
        b.execute_script('sessionStorage.clear()')
        b.get(self.gateway.url + '/')
        self.wait(lambda d: d.find_element(By.ID, 'signin').is_displayed(), 'the sign-in form')
        b.find_element(By.ID, 'token').send_keys(token)
        b.find_element(By.CSS_SELECTOR, '#signin button').click()
        self.wait(lambda d: d.find_element(By.ID, 'link').get_attribute('data-link') == 'up', 'the link')


class TallyPage(Rig):
    def test_follows_the_lamps_and_says_no_link_when_the_console_is_unplugged(self):
        b = self.browser
        b.get(self.gateway.url + '/tally?token=' + WATCH_TOKEN)
        self.wait(lambda d: 'token' not in d.current_url, 'the token to leave the address')
        self.assertEqual(b.execute_script("return localStorage.getItem('kavrel.tally.token')"), WATCH_TOKEN)
        self.wait(lambda d: d.find_element(By.ID, 'link').get_attribute('data-link') == 'up', 'the link')
        self.assertEqual(self.lamp('onair1'), 'unknown')

        for line, key, state in (('onair1 on', 'onair1', 'on'), ('mute crm on', 'crm_mute', 'on'),
                                 ('onair2 off', 'onair2', 'off')):
            self.sim.send(line)
            self.wait(lambda d: self.lamp(key) == state, '%s %s' % (key, state))
        self.shot('tally-on')
        self.sim.send('onair1 off')
        self.wait(lambda d: self.lamp('onair1') == 'off', 'onair1 off')
        self.shot('tally-off')

        # The token stays with the page: a reload without it signs in again.
        b.get(self.gateway.url + '/tally?lamps=onair1')
        self.wait(lambda d: self.lamp('onair1') == 'off', 'onair1 off after a reload')
        self.assertEqual(len(b.find_elements(By.CSS_SELECTOR, '[data-lamp]')), 1)

        b.get(self.gateway.url + '/tally')
        self.wait(lambda d: self.lamp('onair1') == 'off', 'onair1 off')
        self.sim.stop()
        keys = ('onair1', 'onair2', 'crm_mute', 'studio_mute')
        self.wait(lambda d: all(self.lamp(k) == 'unknown' for k in keys), 'every lamp unknown')
        for k in keys:
            self.assertIn('NO LINK', b.find_element(By.CSS_SELECTOR, '[data-lamp="%s"]' % k).text)
        self.assertTrue(b.find_element(By.ID, 'link').text.startswith('NO LINK'))
        # The studio's words only: no device path, no attempt count.
        self.assertNotIn('/', b.find_element(By.ID, 'link').text)
        self.assertNotIn('attempt', b.find_element(By.ID, 'link').text)
        self.shot('tally-nolink')

        # The gateway gone as well: the page keeps saying so, and stays unknown.
        self.gateway.stop()
        time.sleep(1)
        self.assertTrue(all(self.lamp(k) == 'unknown' for k in keys))
        # The studio is told the lamps are not known; why is the panel's.
        self.assertEqual(b.find_element(By.ID, 'link').text, 'NO LINK: the lamps are not known')


class OperatorPanel(Rig):
    def option_number(self, key):
        vocabulary = self.browser.execute_async_script(
            "const done = arguments[0]; fetch('/api/v1/vocabulary').then(r => r.json()).then(done)")
        return next(o['option'] for o in vocabulary['options'] if o['key'] == key)

    def open_module(self, module):
        self.browser.find_element(By.ID, 'tab-%d' % module).click()
        selector = '[data-module="%d"][data-option="dj_mic"]' % module
        self.wait(lambda d: d.find_element(By.CSS_SELECTOR, '#page-%d .module-type' % module).text.startswith('Type'),
                  'module %d typed' % module)
        return selector

    def test_a_switch_clicked_arrives_byte_exact_on_the_console_line(self):
        self.sign_in(OPERATE_TOKEN)
        selector = self.open_module(3)
        self.wait(lambda d: d.find_element(By.CSS_SELECTOR, selector).is_enabled(), 'module 3 setup')
        before = self.sim.module_bytes(3)
        option = self.option_number('dj_mic')
        expected = list(before)
        expected[option - 1] = 0 if before[option - 1] else 1
        frame = '93 02 ' + ' '.join('%02X' % b for b in expected) + '  '
        sent_before = len(self.sim.received('93'))

        self.browser.find_element(By.CSS_SELECTOR, selector).click()
        self.wait(lambda d: len(self.sim.received('93')) > sent_before, 'a MODULE_SETUP frame')
        self.assertTrue(self.sim.received('93')[sent_before].startswith('<- ' + frame),
                        self.sim.received('93')[sent_before])
        self.wait(lambda d: d.find_element(By.ID, 'status').text.endswith('done'), 'the result')
        self.assertEqual(self.browser.find_element(By.CSS_SELECTOR, selector).is_selected(), bool(expected[option - 1]))

    def test_a_watch_token_changes_nothing(self):
        self.sign_in(WATCH_TOKEN)
        selector = self.open_module(3)
        b = self.browser
        self.assertIn('(watch)', b.find_element(By.ID, 'who').text)
        controls = b.find_elements(By.CSS_SELECTOR, '[data-command], [data-option], [data-master]')
        self.assertTrue(controls)
        self.assertFalse([c.get_attribute('outerHTML') for c in controls if c.is_enabled()])

        # Enabled behind the page's back, the server still refuses.
        frames_before = len(self.sim.received(''))
        b.execute_script("document.querySelector(arguments[0]).disabled = false;"
                         "document.querySelector(arguments[0]).click()", selector)
        self.wait(lambda d: 'this token may only watch' in d.find_element(By.ID, 'status').text, 'the refusal')
        b.execute_script("const t = document.querySelector('[data-command=timer_start]');"
                         "t.disabled = false; t.click()")
        self.wait(lambda d: d.find_element(By.ID, 'status').text == 'Start: this token may only watch',
                  'the timer refusal')
        time.sleep(0.3)
        changes = [l for l in self.sim.received('')[frames_before:] if not l.startswith('<- B')]
        self.assertEqual(changes, [], 'only requests may reach the console')

    def test_no_sideways_scroll_on_a_phone_and_screenshots(self):
        b = self.browser
        self.sign_in(OPERATE_TOKEN)
        self.open_module(3)
        self.sim.send('onair1 on')
        self.wait(lambda d: self.lamp('onair1') == 'on', 'onair1 on')
        for size_name, (width, height) in (('desktop', (1280, 900)), ('phone', (390, 844))):
            self.set_size(width, height)
            for scheme in ('light', 'dark'):
                self.set_dark(scheme == 'dark')
                time.sleep(0.2)
                widths = b.execute_script('return [document.documentElement.scrollWidth, window.innerWidth]')
                self.assertLessEqual(widths[0], widths[1], '/ %s %s scrolls sideways' % (size_name, scheme))
                self.shot('panel-%s-%s' % (size_name, scheme))
        b.get(self.gateway.url + '/tally?token=' + WATCH_TOKEN)
        self.wait(lambda d: self.lamp('onair1') == 'on', 'onair1 on on the tally page')
        widths = b.execute_script('return [document.documentElement.scrollWidth, window.innerWidth]')
        self.assertLessEqual(widths[0], widths[1], '/tally scrolls sideways on a phone')
        self.shot('tally-phone')
        b.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})



class GermanPages(Rig):
    """The pages in the language the browser asks for; keys stay English."""

    def set_language(self, accept):
        agent = self.browser.execute_script('return navigator.userAgent')
        self.browser.execute_cdp_cmd('Network.setUserAgentOverride', {'userAgent': agent, 'acceptLanguage': accept})

    def test_a_german_browser_reads_german(self):
        b = self.browser
        self.set_language('de-DE,de;q=0.9,en;q=0.5')
        try:
            self.sign_in(OPERATE_TOKEN)
            self.wait(lambda d: d.find_element(By.ID, 'tab-1').text.startswith('Modul 1'), 'German tabs')
            self.assertEqual(b.find_element(By.TAG_NAME, 'html').get_attribute('lang'), 'de')
            self.assertEqual(b.find_element(By.CSS_SELECTOR, '[data-command=timer_stop]').text, 'Stopp')
            self.assertIn('Sendung 1', b.find_element(By.CSS_SELECTOR, '[data-lamp="onair1"]').text)
            self.assertIn('Angemeldet als desk (operate)', b.find_element(By.ID, 'who').text)
            self.wait(lambda d: d.find_element(By.ID, 'link').text.startswith('Verbunden'), 'German link state')
            self.shot('panel-german')
            self.sim.send('onair1 on')
            b.get(self.gateway.url + '/tally?token=' + WATCH_TOKEN)
            self.wait(lambda d: self.lamp('onair1') == 'on', 'onair1 on')
            self.assertIn('AN', b.find_element(By.CSS_SELECTOR, '[data-lamp="onair1"]').text)
        finally:
            self.set_language('en-US,en')
        b.get(self.gateway.url + '/tally')
        self.wait(lambda d: 'On Air 1' in d.find_element(By.CSS_SELECTOR, '[data-lamp="onair1"]').text,
                  'English again')


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--gateway', required=True)
    parser.add_argument('--sim', required=True)
    parser.add_argument('--out', required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
