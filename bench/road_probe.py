# Watches the X display from outside the program for the road benchmark. Reads one command per
# line on stdin, answers one JSON line per command on stdout; every time is wall-clock ms.
#   paint RRGGBB                 fill the root with one colour (what a capture of the desktop shows)
#   close                        asks the window manager to close "Vorn Screenshot" (hides it)
#   hidden TIMEOUT               waits until no viewable "Vorn Screenshot" window is left
#   shown TIMEOUT                waits until the "Vorn Screenshot" window is viewable
#   own                          takes the CLIPBOARD selection, so a later owner is a new write
#   launch-png DIR TIMEOUT ARGV… starts ARGV, waits for a new complete PNG in DIR
#   scrot PATH                   runs scrot into PATH, answers when the file is complete
#   hotkey RRGGBB PX PY TIMEOUT  presses ctrl+alt+f; answers when the clipboard changes owner,
#                                when the main window is first viewable, and when it is viewable
#                                with RRGGBB at PX,PY of it and no RRGGBB at its top-left corner
#   cold TIMEOUT ARGV…           starts ARGV; answers when the main window is mapped and when
#                                its pixels first reach the values they settle on
import ctypes
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'e2e', 'fixtures'))
from xlook import A, ci, clients, cu, d, geometry, root, row, title, ul, vp, x  # noqa: E402

xt = ctypes.cdll.LoadLibrary('libXtst.so.6')


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [('type', ci), ('serial', ul), ('send_event', ci), ('display', vp), ('window', ul),
                ('message_type', ul), ('format', ci), ('l', ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [('xclient', XClientMessageEvent), ('pad', ctypes.c_long * 24)]


x.XGetSelectionOwner.restype = ul
x.XGetSelectionOwner.argtypes = [vp, ul]
x.XSetSelectionOwner.argtypes = [vp, ul, ul, ul]
x.XCreateSimpleWindow.restype = ul
x.XCreateSimpleWindow.argtypes = [vp, ul, ci, ci, cu, cu, cu, ul, ul]
x.XSetWindowBackground.argtypes = [vp, ul, ul]
x.XClearWindow.argtypes = [vp, ul]
x.XSync.argtypes = [vp, ci]
x.XFlush.argtypes = [vp]
x.XSendEvent.argtypes = [vp, ul, ci, ctypes.c_long, ctypes.POINTER(XEvent)]
x.XStringToKeysym.restype = ul
x.XStringToKeysym.argtypes = [ctypes.c_char_p]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XKeysymToKeycode.argtypes = [vp, ul]
xt.XTestFakeKeyEvent.argtypes = [vp, cu, ci, ul]

CLIPBOARD, NET_CLOSE = A(b'CLIPBOARD'), A(b'_NET_CLOSE_WINDOW')
own_win = x.XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0)
now = lambda: time.time() * 1000


def main_window():
    for w in clients():
        if title(w) == 'Vorn Screenshot':
            return w
    return None


def pixel(px, py):
    p = row(px, py, 1)
    return (p[2], p[1], p[0]) if len(p) >= 3 else None


def near(p, rgb):
    return p is not None and all(abs(a - b) <= 24 for a, b in zip(p, rgb))


def rgb_of(text):
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def viewable_main():
    w = main_window()
    g = geometry(w) if w else None
    return g if g and g['viewable'] else None


def press():
    kc = lambda s: x.XKeysymToKeycode(d, x.XStringToKeysym(s))
    ctrl, alt, f = kc(b'Control_L'), kc(b'Alt_L'), kc(b'f')
    for k in (ctrl, alt):
        xt.XTestFakeKeyEvent(d, k, 1, 0)
    x.XSync(d, 0)
    at = now()
    xt.XTestFakeKeyEvent(d, f, 1, 0)
    x.XFlush(d)
    for k in (f, alt, ctrl):
        xt.XTestFakeKeyEvent(d, k, 0, 0)
    x.XSync(d, 0)
    return at


def complete_png(path):
    try:
        with open(path, 'rb') as fh:
            fh.seek(-12, 2)
            return fh.read(12) == b'\x00\x00\x00\x00IEND\xaeB`\x82'
    except OSError:
        return False


def run(cmd):
    if cmd[0] == 'paint':
        r, g, b = rgb_of(cmd[1])
        x.XSetWindowBackground(d, root, (r << 16) | (g << 8) | b)
        x.XClearWindow(d, root)
        x.XSync(d, 0)
        return {}
    if cmd[0] == 'close':
        w = main_window()
        if w:
            ev = XEvent()
            ev.xclient.type, ev.xclient.window, ev.xclient.message_type, ev.xclient.format = 33, w, NET_CLOSE, 32
            ev.xclient.l[0], ev.xclient.l[1] = 0, 2
            x.XSendEvent(d, root, 0, (1 << 20) | (1 << 19), ctypes.byref(ev))
            x.XSync(d, 0)
        return {}
    if cmd[0] == 'hidden':
        end = now() + float(cmd[1])
        while viewable_main():
            if now() > end:
                return {'error': 'still visible'}
            time.sleep(0.01)
        return {}
    if cmd[0] == 'shown':
        end = now() + float(cmd[1])
        while not viewable_main():
            if now() > end:
                return {'error': 'never shown'}
            time.sleep(0.01)
        return {}
    if cmd[0] == 'own':
        x.XSetSelectionOwner(d, CLIPBOARD, own_win, 0)
        x.XSync(d, 0)
        return {'owned': x.XGetSelectionOwner(d, CLIPBOARD) == own_win}
    if cmd[0] == 'launch-png':
        folder, end = cmd[1], now() + float(cmd[2])
        before = set(os.listdir(folder)) if os.path.isdir(folder) else set()
        t0 = now()
        proc = subprocess.Popen(cmd[3:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        exited = None
        while now() < end:
            if exited is None and proc.poll() is not None:
                exited = now() - t0
            names = set(os.listdir(folder)) if os.path.isdir(folder) else set()
            for n in names - before:
                if n.endswith('.png') and complete_png(os.path.join(folder, n)):
                    if exited is None:
                        proc.wait(5)
                        exited = now() - t0
                    return {'ms': now() - t0, 'exit_ms': exited, 'code': proc.returncode, 'file': n}
            time.sleep(0.002)
        proc.kill()
        return {'error': 'no new PNG'}
    if cmd[0] == 'scrot':
        t0 = now()
        subprocess.run(['scrot', '-o', cmd[1]], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return {'ms': now() - t0, 'complete': complete_png(cmd[1])}
    if cmd[0] == 'hotkey':
        rgb, fx, fy, end = rgb_of(cmd[1]), float(cmd[2]), float(cmd[3]), now() + float(cmd[4])
        at = press()
        clip = visible = mapped = None
        while now() < end and (clip is None or visible is None):
            if clip is None and x.XGetSelectionOwner(d, CLIPBOARD) not in (own_win, 0):
                clip = now() - at
            if visible is None:
                g = viewable_main()
                if g and mapped is None:
                    mapped = now() - at
                if g and near(pixel(g['x'] + int(g['w'] * fx), g['y'] + int(g['h'] * fy)), rgb) \
                        and not near(pixel(g['x'] + 2, g['y'] + 2), rgb):
                    visible = now() - at
            time.sleep(0.002)
        return {'clip_ms': clip, 'visible_ms': visible, 'mapped_ms': mapped}
    if cmd[0] == 'cold':
        end = now() + float(cmd[1])
        t0 = now()
        proc = subprocess.Popen(cmd[2:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        mapped, samples, changed = None, [], None
        # Settled: the picture has not changed for 1.5 s.
        while now() < end and not (changed is not None and now() - t0 - changed > 1500):
            g = viewable_main()
            if g:
                if mapped is None:
                    mapped = now() - t0
                rows = b''.join(row(g['x'], g['y'] + int(g['h'] * k / 8), g['w']) for k in range(1, 8))
                t, h = now() - t0, hash(rows)
                if not samples or samples[-1][1] != h:
                    changed = t
                samples.append((t, h))
            time.sleep(0.002)
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        if mapped is None:
            return {'error': 'never mapped'}
        # The start of the last stretch of samples that equal the settled picture.
        k = len(samples) - 1
        while k > 0 and samples[k - 1][1] == samples[-1][1]:
            k -= 1
        return {'mapped_ms': mapped, 'drawn_ms': samples[k][0]}
    return {'error': 'unknown command'}


print(json.dumps({'ready': True}), flush=True)
for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    try:
        out = run(parts)
    except Exception as e:  # an answer for every line, so the caller never waits forever
        out = {'error': repr(e)}
    print(json.dumps(out), flush=True)
