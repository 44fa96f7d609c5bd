// Other X clients for the hotkey cases, through libX11 and libXtst from Python's ctypes: one that
// holds a key combination on the root window, one that presses a combination per line it reads.
import { spawn } from 'node:child_process';
import { waitFor } from './harness.mjs';
import { PYTHON } from './watcher.mjs';

const PRELUDE = `
import ctypes, sys
x = ctypes.cdll.LoadLibrary('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XStringToKeysym.restype = ctypes.c_ulong
x.XStringToKeysym.argtypes = [ctypes.c_char_p]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x.XOpenDisplay(None)
kc = lambda s: x.XKeysymToKeycode(d, x.XStringToKeysym(s))
`;

// Holds ctrl+shift+h (ShiftMask | ControlMask) until its standard input closes.
const GRABBER = `${PRELUDE}
x.XGrabKey(d, kc(b'h'), 1 | 4, x.XDefaultRootWindow(d), 1, 1, 1)
x.XSync(d, 0)
print('ready', flush=True)
sys.stdin.read()
`;

// Presses and releases the keysyms of argv, in order, through XTest once per line read; prints
// the wall-clock ms at which the last key went down (the moment the combination is complete).
const PRESSER = `${PRELUDE}
import time
t = ctypes.cdll.LoadLibrary('libXtst.so.6')
t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
x.XFlush.argtypes = [ctypes.c_void_p]
keys = [kc(k.encode()) for k in sys.argv[1:]]
print('ready', flush=True)
for _ in sys.stdin:
    for k in keys[:-1]:
        t.XTestFakeKeyEvent(d, k, 1, 0)
    x.XSync(d, 0)
    at = time.time() * 1000
    t.XTestFakeKeyEvent(d, keys[-1], 1, 0)
    x.XFlush(d)
    for k in reversed(keys):
        t.XTestFakeKeyEvent(d, k, 0, 0)
    x.XSync(d, 0)
    print(repr(at), flush=True)
`;

// Starts a Python X client of the test's own; resolves once it printed "ready". `child.said()` is
// all it printed so far.
export async function startClient(env, script, args, what, { stdin = 'pipe', wait = 10000 } = {}) {
  const child = spawn(PYTHON, ['-c', script, ...args], { env: env.env, stdio: [stdin, 'pipe', 'inherit'] });
  env.procs.push(child);
  let said = '';
  child.stdout.on('data', (d) => (said += d));
  child.said = () => said;
  await waitFor(() => said.includes('ready'), wait, what);
  return child;
}

// Another client holding ctrl+shift+h on the root window.
export const holdCtrlShiftH = (env) => startClient(env, GRABBER, [], 'key grabber');

// `press()` sends the combination of keysyms (e.g. 'Control_L', 'Alt_L', 'f') once and resolves
// with the wall-clock ms of its last key's press.
export async function keyPresser(env, keysyms) {
  const child = await startClient(env, PRESSER, keysyms, 'key presser');
  const times = [];
  let partial = '';
  child.stdout.on('data', (d) => {
    const lines = (partial + d).split('\n');
    partial = lines.pop();
    for (const l of lines) if (l !== 'ready' && l.trim()) times.push(Number(l));
  });
  let sent = 0;
  return {
    child,
    async press() {
      const n = ++sent;
      child.stdin.write('\n');
      await waitFor(() => times.length >= n, 5000, 'key press');
      return times[n - 1];
    },
  };
}
