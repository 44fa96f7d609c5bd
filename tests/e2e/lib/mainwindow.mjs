// The main window as X sees it, through the X tools run against the test's display.
import { spawnSync } from 'node:child_process';

// Standard output of one X tool, or '' when it fails or takes more than 5 s.
export const xrun = (env, ...argv) => spawnSync(argv[0], argv.slice(1), { env: env.env, encoding: 'utf8', timeout: 5000 }).stdout || '';

// The client window of "Vorn Screenshot" while the window manager manages it: GTK names more than
// one X window after the title, and the tray icon's window carries it too, but only the client
// has WM_STATE.
export function mainWindow(env) {
  return xrun(env, 'xdotool', 'search', '--name', '^Vorn Screenshot$')
    .trim()
    .split('\n')
    .find((id) => id && /window state:/.test(xrun(env, 'xprop', '-id', id, 'WM_STATE')));
}
