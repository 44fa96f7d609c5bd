// The real program over libraries on disk: 300 entries load with every entry and its annotations
// and survive the start's save; a manifest of the wrong shape is kept aside and its images come
// back as recovered screenshots.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Env, waitFor } from '../lib/harness.mjs';
import { recentIds } from '../lib/recent.mjs';

// A 1 x 1 PNG; the entries only need their image files to exist.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC',
  'base64',
);

async function withProgram(t, prepare) {
  const env = await new Env().start();
  t.after(() => env.stop());
  const library = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library');
  fs.mkdirSync(path.join(library, 'images'), { recursive: true });
  prepare(library);
  const driver = await env.session();
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 20000, 'page title');
  return { driver, library, env };
}

test('a library of 300 entries loads with every entry and its annotations', async (t) => {
  const idOf = (i) => `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`;
  const entries = Array.from({ length: 300 }, (_, i) => ({
    id: idOf(i),
    name: `Screenshot ${i}`,
    timestamp: 1_700_000_000_000 - i * 1000,
    width: 1,
    height: 1,
    captureMode: 'region',
    capturePlatform: 'linux',
    annotations: [{ id: `step-${i}`, type: 'step', x: i, y: 2, stepNumber: i + 1, strokeColor: '#ef4444', strokeWidth: 3, fillColor: 'transparent' }],
    thumbnailDataUrl: `data:image/png;base64,${PNG.toString('base64')}`,
    imageRelativePath: `library/images/${idOf(i)}.png`,
  }));
  const { driver, library } = await withProgram(t, (lib) => {
    for (const e of entries) fs.writeFileSync(path.join(lib, 'images', `${e.id}.png`), PNG);
    // Written without indentation, so the start's save has to rewrite it.
    fs.writeFileSync(path.join(lib, 'manifest.json'), JSON.stringify({ version: 1, screenshots: entries }));
  });
  const ids = await waitFor(async () => {
    const list = await recentIds(driver);
    return list.length === 300 ? list : null;
  }, 30000, '300 recent cards');
  assert.deepEqual(ids, entries.map((e) => e.id));
  const mounted = await driver.executeScript(`return document.querySelectorAll('[data-testid=recent-list] [data-screenshot-id]').length`);
  assert.ok(mounted > 0 && mounted < 20, `${mounted} cards in the page at once`);
  await driver.executeScript('document.querySelector("button[title=Library]").click()');
  await waitFor(
    async () => /300 items ready to reopen\./.test(await driver.executeScript('return document.body.innerText').catch(() => '')),
    10000,
    'library view count',
  );
  // The start's save writes every entry back with its annotations.
  const saved = await waitFor(() => {
    try {
      const text = fs.readFileSync(path.join(library, 'manifest.json'), 'utf8');
      return text.startsWith('{\n  "version": 1') ? JSON.parse(text) : null;
    } catch {
      return null;
    }
  }, 15000, 'manifest rewritten by the start');
  assert.deepEqual(saved.screenshots.map((e) => [e.id, e.annotations]), entries.map((e) => [e.id, e.annotations]));
  // Written before thumbnails were files: that save moves them into files the manifest names.
  const moved = await waitFor(() => {
    try {
      const m = JSON.parse(fs.readFileSync(path.join(library, 'manifest.json'), 'utf8'));
      return m.screenshots.every((e) => e.thumbnailFile && !e.thumbnailDataUrl) ? m : null;
    } catch {
      return null;
    }
  }, 20000, 'thumbnails moved into files');
  for (const e of moved.screenshots) assert.deepEqual(fs.readFileSync(path.join(library, 'thumbnails', e.thumbnailFile)), PNG);
});

test('an entry past the bounds is kept aside and never drawn; its image comes back without it', async (t) => {
  const entry = (id, annotations) => ({ id, name: id, timestamp: 1_700_000_000_000, width: 1, height: 1, annotations, imageRelativePath: `library/images/${id}.png` });
  const text = JSON.stringify({
    version: 1,
    screenshots: [
      entry('huge', [{ id: 't', type: 'text', x: 0, y: 0, text: 'y'.repeat(16 * 1024 * 1024), strokeColor: '#000', strokeWidth: 1, fillColor: '#000' }]),
      entry('fine', [{ id: 's', type: 'step', x: 1, y: 1, stepNumber: 1, strokeColor: '#000', strokeWidth: 1, fillColor: '#000' }]),
    ],
  });
  const { driver, library, env } = await withProgram(t, (lib) => {
    // Written a minute before the start, as a library's images are: the huge entry's image comes
    // back as recovered, and one written since the start would be a capture on its way.
    const aMinuteAgo = Date.now() / 1000 - 60;
    for (const id of ['huge', 'fine']) {
      fs.writeFileSync(path.join(lib, 'images', `${id}.png`), PNG);
      fs.utimesSync(path.join(lib, 'images', `${id}.png`), aMinuteAgo, aMinuteAgo);
    }
    fs.writeFileSync(path.join(lib, 'manifest.json'), text);
  });
  let last = [];
  const ids = await waitFor(async () => {
    last = await recentIds(driver);
    return last.length === 2 ? last : null;
  }, 30000, 'both cards').catch(async (err) => {
    const text = await driver.executeScript('return document.body.innerText').catch((e) => String(e));
    throw new Error(`${err.message}; cards ${JSON.stringify(last)}; page: ${String(text).slice(0, 400)}; log: ${env.output().slice(-1500)}`);
  });
  assert.deepEqual(ids.sort(), ['fine', 'huge']);
  const aside = fs.readdirSync(library).filter((n) => /^manifest\.corrupt-\d+\.json$/.test(n));
  assert.equal(aside.length, 1);
  assert.equal(fs.statSync(path.join(library, aside[0])).size, Buffer.byteLength(text));
  const rebuilt = await waitFor(() => {
    try {
      const m = JSON.parse(fs.readFileSync(path.join(library, 'manifest.json'), 'utf8'));
      return m.screenshots.length === 2 ? m : null;
    } catch {
      return null;
    }
  }, 15000, 'the manifest rewritten');
  const byId = Object.fromEntries(rebuilt.screenshots.map((e) => [e.id, e]));
  assert.deepEqual(byId.huge.annotations, []);
  assert.equal(byId.fine.annotations.length, 1);
  assert.ok(fs.statSync(path.join(library, 'manifest.json')).size < 64 * 1024);
});

test('a manifest of the wrong shape is kept aside and its images are recovered', async (t) => {
  const shape = JSON.stringify({ version: 1, screenshots: { a: { id: 'a' } } });
  const { driver, library } = await withProgram(t, (lib) => {
    fs.writeFileSync(path.join(lib, 'images', 'first.png'), PNG);
    fs.writeFileSync(path.join(lib, 'images', 'second.png'), PNG);
    fs.utimesSync(path.join(lib, 'images', 'first.png'), 1000, 1000);
    // Written a minute before the start: an image of the last second may be a capture on its way.
    const aMinuteAgo = Date.now() / 1000 - 60;
    fs.utimesSync(path.join(lib, 'images', 'second.png'), aMinuteAgo, aMinuteAgo);
    fs.writeFileSync(path.join(lib, 'manifest.json'), shape);
  });
  const ids = await waitFor(async () => {
    const list = await recentIds(driver);
    return list.length === 2 ? list : null;
  }, 20000, 'recovered screenshots');
  assert.deepEqual(ids, ['second', 'first']);
  const aside = fs.readdirSync(library).filter((n) => /^manifest\.corrupt-\d+\.json$/.test(n));
  assert.equal(aside.length, 1);
  assert.equal(fs.readFileSync(path.join(library, aside[0]), 'utf8'), shape);
  const rebuilt = await waitFor(() => {
    try {
      return JSON.parse(fs.readFileSync(path.join(library, 'manifest.json'), 'utf8'));
    } catch {
      return null;
    }
  }, 10000, 'rebuilt manifest');
  assert.deepEqual(rebuilt.screenshots.map((e) => [e.id, e.name]), [['second', 'Recovered second'], ['first', 'Recovered first']]);
});
