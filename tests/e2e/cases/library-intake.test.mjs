// What a capture hand-off may bring into the library: a 100 MB text is left out while its image is
// kept and the page stays responsive; a library id naming a capture already held never becomes a
// second record of it, and a library path outside the library is never copied in.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Env, invoke, waitFor } from '../lib/harness.mjs';
import { recentIds } from '../lib/recent.mjs';

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC',
  'base64',
);
const DATA_URL = `data:image/png;base64,${PNG.toString('base64')}`;
const ORIGINAL = '0a1b2c3d-0000-4000-8000-000000000001';

const manifest = (library) => {
  try {
    return JSON.parse(fs.readFileSync(path.join(library, 'manifest.json'), 'utf8'));
  } catch {
    return null;
  }
};

// The hand-off goes out from the page and comes back as the event the overlay sends.
const emit = (driver, payload) => invoke(driver, 'plugin:event|emit', { event: 'native-screenshot-captured', payload });

async function withLibrary(t) {
  const env = await new Env().start();
  t.after(() => env.stop());
  const library = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library');
  fs.mkdirSync(path.join(library, 'images'), { recursive: true });
  fs.writeFileSync(path.join(library, 'images', `${ORIGINAL}.png`), PNG);
  const entry = {
    id: ORIGINAL, name: 'Original', timestamp: 1_700_000_000_000, width: 1, height: 1, captureMode: 'region',
    annotations: [{ id: 'mine', type: 'step', x: 1, y: 1, stepNumber: 1, strokeColor: '#ef4444', strokeWidth: 3, fillColor: 'transparent' }],
    imageRelativePath: `library/images/${ORIGINAL}.png`,
  };
  fs.writeFileSync(path.join(library, 'manifest.json'), JSON.stringify({ version: 1, screenshots: [entry] }, null, 2));
  const driver = await env.session();
  await waitFor(async () => (await recentIds(driver)).includes(ORIGINAL), 20000, 'the original card');
  return { env, driver, library, entry };
}

test('a 100 MB text hand-off keeps its image, leaves the text out and leaves the page responsive', async (t) => {
  const { driver, library } = await withLibrary(t);
  const started = Date.now();
  // Built in the page: the driver need not carry 100 MB.
  const sent = await driver.executeAsyncScript(
    `const [url, done] = arguments;
     const payload = { data: url, width: 1, height: 1, annotationCoordinateSpace: 'image-local', skipInitialClipboardCopy: true,
       suppressMainWindowRestore: true,
       annotations: [{ id: 't', type: 'text', x: 0, y: 0, text: 'y'.repeat(100 * 1024 * 1024), strokeColor: '#000', strokeWidth: 1, fillColor: '#000' }] };
     window.webkit.messageHandlers.vorn.postMessage(JSON.stringify({ name: 'plugin:event|emit', args: { event: 'native-screenshot-captured', payload } }))
       .then(() => done(true), (e) => done(String(e)));`,
    DATA_URL,
  );
  assert.equal(sent, true);
  const ids = await waitFor(async () => {
    const list = await recentIds(driver);
    return list.length === 2 ? list : null;
  }, 60000, 'the hand-off as a second card');
  const fresh = ids.find((id) => id !== ORIGINAL);
  // Responsive: a script answers at once, and the editor holds no annotation from the hand-off.
  const shown = await driver.executeScript(
    `const st = window.Konva && Konva.stages.find((s) => s.container().isConnected && s.findOne('.capture-surface'));
     return st ? st.find('.annotation').length : 0;`,
  );
  assert.equal(shown, 0);
  const saved = await waitFor(() => {
    const m = manifest(library);
    return m && m.screenshots.length === 2 ? m : null;
  }, 20000, 'the manifest with the hand-off');
  assert.deepEqual(saved.screenshots.find((e) => e.id === fresh).annotations, []);
  assert.ok(fs.statSync(path.join(library, 'manifest.json')).size < 64 * 1024, 'the manifest stays small');
  assert.ok(fs.existsSync(path.join(library, 'images', `${fresh}.png`)), 'the image is kept');
  t.diagnostic(`hand-off to manifest in ${Date.now() - started} ms`);
});

test('a forged library id or path never becomes a second record, nor copies a file in', async (t) => {
  const { env, driver, library, entry } = await withLibrary(t);
  const outside = path.join(env.home, 'Pictures', 'library', 'images');
  fs.mkdirSync(outside, { recursive: true });
  const stranger = '0a1b2c3d-0000-4000-8000-0000000000ff';
  const secret = Buffer.concat([PNG, Buffer.from('outside the library')]);
  fs.writeFileSync(path.join(outside, `${stranger}.png`), secret);

  const base = { data: DATA_URL, width: 1, height: 1, skipInitialClipboardCopy: true, suppressMainWindowRestore: true };
  let r = await emit(driver, { ...base, libraryId: ORIGINAL, libraryPath: path.join(library, 'images', `${ORIGINAL}.png`) });
  assert.ok(r.ok, r.error);
  r = await emit(driver, { ...base, libraryId: stranger, libraryPath: path.join(outside, `${stranger}.png`) });
  assert.ok(r.ok, r.error);

  const saved = await waitFor(() => {
    const m = manifest(library);
    return m && m.screenshots.length === 3 ? m : null;
  }, 20000, 'three entries in the manifest');
  const ids = saved.screenshots.map((e) => e.id);
  assert.equal(new Set(ids).size, 3, `every record its own id: ${ids}`);
  assert.ok(!ids.includes(stranger), 'the forged path gave no record its id');
  assert.deepEqual(saved.screenshots.find((e) => e.id === ORIGINAL).annotations, entry.annotations);
  assert.deepEqual(fs.readFileSync(path.join(library, 'images', `${ORIGINAL}.png`)), PNG);
  for (const name of fs.readdirSync(path.join(library, 'images'))) {
    assert.notDeepEqual(fs.readFileSync(path.join(library, 'images', name)), secret, `${name} is the outside file`);
  }
});
