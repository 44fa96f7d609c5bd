// The program under the driver with two stand-ins: the file dialogs answer from a folder
// (--test-dialogs), and an `xdg-open` first on PATH writes what it was asked to open, one a line.
import fs from 'node:fs';
import path from 'node:path';
import { waitFor } from './harness.mjs';

export async function sessionWithStubOpener(env, args = []) {
  const dialogs = path.join(env.root, 'dialogs');
  const bin = path.join(env.root, 'bin');
  fs.mkdirSync(dialogs, { recursive: true });
  fs.mkdirSync(bin, { recursive: true });
  const file = path.join(env.root, 'opened.txt');
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${file}'\n`, { mode: 0o755 });
  const driver = await env.session([`--test-dialogs=${dialogs}`, ...args], { PATH: `${bin}:${process.env.PATH}` });
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 15000, 'page title');
  const opened = () => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8').trim().split('\n').filter(Boolean) : []);
  return { driver, dialogs, opened };
}
