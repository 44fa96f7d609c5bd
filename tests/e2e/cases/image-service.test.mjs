// The shell's image service against the real program: encoded bytes in, a resource handle out,
// the clipboard written from that handle (read back with xclip), and the errors of bad input.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { spawnSync } from 'node:child_process';
import { By } from 'selenium-webdriver';
import { Env, invoke, waitFor } from '../lib/harness.mjs';
import { chunk } from '../lib/png.mjs';

// An opaque RGBA PNG of `w`×`h` whose every pixel differs, so a swapped channel or row shows.
function fixturePng(w, h) {
  const pixels = [];
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) pixels.push(x * 40 + 10, y * 60 + 20, (x + y) * 25 + 5, 255);
  const raw = Buffer.alloc(h * (w * 4 + 1));
  for (let y = 0; y < h; y++) Buffer.from(pixels.slice(y * w * 4, (y + 1) * w * 4)).copy(raw, y * (w * 4 + 1) + 1);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
  return { png, pixels };
}

// 8-bit RGB or RGBA, not interlaced (what the desktop clipboard hands out); answers RGBA pixels.
function decodePng(buf) {
  assert.deepEqual([...buf.subarray(1, 4)], [0x50, 0x4e, 0x47], 'not a PNG');
  let off = 8;
  let w = 0, h = 0, channels = 0;
  const idat = [];
  while (off < buf.length) {
    const len = buf.readUInt32BE(off);
    const type = buf.toString('latin1', off + 4, off + 8);
    const data = buf.subarray(off + 8, off + 8 + len);
    if (type === 'IHDR') {
      w = data.readUInt32BE(0);
      h = data.readUInt32BE(4);
      assert.equal(data[8], 8, 'bit depth');
      assert.equal(data[12], 0, 'interlace');
      channels = { 2: 3, 6: 4 }[data[9]];
      assert.ok(channels, `colour type ${data[9]}`);
    } else if (type === 'IDAT') idat.push(data);
    off += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = w * channels;
  const rows = [];
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < h; y++) {
    const f = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? line[i - channels] : 0;
      const b = prev[i];
      const c = i >= channels ? prev[i - channels] : 0;
      const p = a + b - c;
      const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const pred = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][f];
      line[i] = (line[i] + pred) & 0xff;
    }
    rows.push(line);
    prev = line;
  }
  const pixels = [];
  for (const line of rows) {
    for (let x = 0; x < w; x++) {
      const px = [...line.subarray(x * channels, x * channels + channels)];
      pixels.push(...px, ...(channels === 3 ? [255] : []));
    }
  }
  return { w, h, pixels };
}

const clipboardPng = (env) => {
  const r = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { env: env.env, timeout: 3000 });
  return r.status === 0 && r.stdout.length > 8 && r.stdout.subarray(1, 4).toString() === 'PNG' ? r.stdout : null;
};
const clearClipboard = (env) => spawnSync('xclip', ['-selection', 'clipboard', '-i', '/dev/null'], { env: env.env, timeout: 3000 });

// The raw-body route the page's clipboard chain takes; answers {status, body}.
async function postFromBytes(driver, bytes) {
  return driver.executeAsyncScript(
    `const [bytes, done] = arguments;
     fetch('vorn://localhost/__image/from_bytes', {method: 'POST', body: new Uint8Array(bytes)})
       .then(async (r) => done({status: r.status, body: await r.text()}), (e) => done({error: String(e)}));`,
    [...bytes],
  );
}

test('image service: bytes to a handle, the clipboard from the handle, errors for bad input', { timeout: 180000 }, async (t) => {
  const env = await new Env().start();
  t.after(() => env.stop());
  const driver = await env.session();
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 20000, 'page title');
  const { png, pixels } = fixturePng(5, 3);

  await t.test('a handle from either route puts the same pixels on the clipboard', async () => {
    const viaChannel = await invoke(driver, 'plugin:image|from_bytes', { bytes: [...png] });
    assert.equal(viaChannel.ok, true, viaChannel.error);
    const viaBody = await postFromBytes(driver, png);
    assert.equal(viaBody.status, 200, viaBody.body);
    const handles = [viaChannel.value, Number(viaBody.body)];
    assert.ok(handles.every((h) => Number.isInteger(h) && h > 0), JSON.stringify(handles));
    assert.notEqual(handles[0], handles[1]);
    for (const image of handles) {
      clearClipboard(env);
      const w = await invoke(driver, 'plugin:clipboard|write_image', { image });
      assert.equal(w.ok, true, w.error);
      const back = decodePng(await waitFor(() => clipboardPng(env), 10000, 'clipboard PNG'));
      assert.deepEqual({ w: back.w, h: back.h }, { w: 5, h: 3 });
      assert.deepEqual(back.pixels, pixels);
      assert.equal((await invoke(driver, 'plugin:resources|close', { rid: image })).ok, true);
    }
  });

  await t.test('a closed, unknown or malformed handle is an error and leaves the clipboard alone', async () => {
    const made = await invoke(driver, 'plugin:image|from_bytes', { bytes: [...png] });
    await invoke(driver, 'plugin:clipboard|write_image', { image: made.value });
    await invoke(driver, 'plugin:resources|close', { rid: made.value });
    const before = clipboardPng(env);
    assert.ok(before);
    for (const image of [made.value, 987654, 2 ** 40, -1, 1.5, 'x']) {
      const r = await invoke(driver, 'plugin:clipboard|write_image', { image });
      assert.equal(r.ok, false, `handle ${image} was accepted`);
      assert.ok(r.error.length > 0);
    }
    assert.deepEqual(clipboardPng(env), before);
  });

  await t.test('bytes that are no image give no handle', async () => {
    const cases = [
      ['empty', []],
      ['not an image', [...Buffer.from('hello, not a picture')]],
      ['truncated PNG', [...png.subarray(0, 40)]],
    ];
    for (const [label, bytes] of cases) {
      const r = await invoke(driver, 'plugin:image|from_bytes', { bytes });
      assert.equal(r.ok, false, `${label}: ${JSON.stringify(r)}`);
      const body = await postFromBytes(driver, bytes);
      assert.equal(body.status, 400, `${label}: ${JSON.stringify(body)}`);
      assert.ok(body.body.length > 0);
    }
    const refused = await invoke(driver, 'plugin:image|from_bytes', { bytes: [1, 256] });
    assert.equal(refused.ok, false);
  });

  await t.test("the editor's Copy takes the first route: a handle, then a write from it", async () => {
    const dir = path.join(env.home, 'VornScreenshot');
    fs.mkdirSync(dir, { recursive: true });
    const file = path.join(dir, 'fixture.png');
    fs.writeFileSync(file, png);
    await driver.executeScript(`
      const seen = window.__imageSeen = [];
      const handler = window.webkit.messageHandlers.vorn;
      const post = handler.postMessage.bind(handler);
      handler.postMessage = (text) => { const m = JSON.parse(text); seen.push(m.name + ' ' + JSON.stringify(m.args)); return post(text); };
      const fetchBefore = window.fetch.bind(window);
      window.fetch = (url, init) => { if (/__image|__clipboard/.test(String(url))) seen.push(String(url)); return fetchBefore(url, init); };`);
    const handed = await invoke(driver, 'plugin:event|emit', {
      event: 'native-screenshot-captured',
      payload: { path: file, width: 5, height: 3 },
    });
    assert.equal(handed.ok, true, handed.error);
    const copy = await waitFor(
      () => driver.findElement(By.css('button[aria-label^="Copy to clipboard"]')).catch(() => null),
      20000,
      'the editor',
    );
    // The capture's own first copy is part of the intake; wait for it, then copy from the toolbar.
    await waitFor(() => clipboardPng(env), 10000, 'first copy');
    await driver.executeScript('window.__imageSeen.length = 0');
    clearClipboard(env);
    await copy.click();
    const back = decodePng(await waitFor(() => clipboardPng(env), 10000, 'clipboard PNG after Copy'));
    assert.deepEqual({ w: back.w, h: back.h }, { w: 5, h: 3 });
    const seen = await waitFor(
      async () => {
        const s = await driver.executeScript('return window.__imageSeen');
        return s.some((l) => l.startsWith('plugin:resources|close')) ? s : null;
      },
      10000,
      'the handle closed',
    );
    const calls = seen.filter((l) => /__image|__clipboard|clipboard\||resources\||write_image_to_clipboard/.test(l));
    assert.equal(calls.length, 3, calls.join('\n'));
    assert.match(calls[0], /__image\/from_bytes$/);
    const rid = Number(/"image":(\d+)/.exec(calls[1])?.[1]);
    assert.match(calls[1], /^plugin:clipboard\|write_image /);
    assert.ok(rid > 0);
    assert.equal(calls[2], `plugin:resources|close {"rid":${rid}}`);
  });
});
