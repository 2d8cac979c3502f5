#!/usr/bin/python3
"""The window as a screen reader meets it, through AT-SPI: kavrel-control
linked to the console simulator on an X server of its own, inside a D-Bus
session of its own. Every focusable object that shows has a name, the four
lamps are among them, and when On Air 1 lights a notification shows whose
name says so (what a screen reader speaks).

Run as: dbus-run-session -- xvfb-run -a atspi_window.py CONTROL SIMULATOR
"""

import os
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

CONTROL, SIMULATOR = sys.argv[1], sys.argv[2]


def wait(condition, seconds, what):
    """Polls condition while the GLib loop delivers AT-SPI events."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        found = condition()
        if found:
            return found
        context.iteration(False)
        time.sleep(0.05)
    raise AssertionError('timed out waiting for ' + what)


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


def main():
    heard = []

    def listen(event):
        try:
            if event.detail1 == 1 and event.source.getRole() == pyatspi.ROLE_NOTIFICATION:
                heard.append(event.source.name)
        except Exception:
            pass

    pyatspi.Registry.registerEventListener(listen, 'object:state-changed:showing')
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + '/config', XDG_STATE_HOME=home + '/state',
                   XDG_DATA_HOME=home + '/data', XDG_CACHE_HOME=home + '/cache', LANG='C.UTF-8',
                   QT_QPA_PLATFORM='xcb', QT_LINUX_ACCESSIBILITY_ALWAYS_ON='1', QT_ACCESSIBILITY='1')
        device = os.path.join(home, 'console')
        sim = subprocess.Popen([SIMULATOR, '--link', device], stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        window = None
        try:
            wait(lambda: os.path.exists(device), 10, 'the simulator')
            window = subprocess.Popen([CONTROL, '--port', device, '--connect'], env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            app = wait(lambda: application(window.pid), 20, 'the window on the accessibility bus')
            # Linked: the lamps wait for the console's report.
            wait(lambda: any((n.name or '').startswith('On Air 1: not reported yet') for n in walk(app)), 20,
                 'the link')

            unnamed, lamps = [], []
            for node in walk(app):
                states = node.getState()
                if not (states.contains(pyatspi.STATE_FOCUSABLE) and states.contains(pyatspi.STATE_SHOWING)
                        and states.contains(pyatspi.STATE_SENSITIVE)):
                    continue
                name = (node.name or '').strip()
                if not name:
                    unnamed.append('%s (%s)' % (node.getRoleName(), node.description))
                if name.startswith(('On Air 1:', 'On Air 2:', 'CRM Mute:', 'Studio Mute:')):
                    lamps.append(name)
            assert not unnamed, 'focusable objects without a name: %s' % unnamed
            assert len(lamps) == 4, 'the lamps among the focusable objects: %s' % lamps

            sim.stdin.write(b'onair1 on\n')
            sim.stdin.flush()
            wait(lambda: any('On Air 1: on' in h for h in heard), 10, 'a notification that On Air 1 is on')
        finally:
            if window is not None:
                window.terminate()
                window.wait(10)
            sim.terminate()
            sim.wait(10)
    print('ok: every focusable object named, the lamps among them, On Air 1 announced')


if __name__ == '__main__':
    main()
