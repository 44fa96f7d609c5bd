// The region overlay as a user meets it: the hotkey dims the frozen desktop, a drag opens the
// quick editor over exactly that region, a click takes a window's rectangle, Escape closes every
// overlay, a drag across two monitors lands in the main window, and in scrolling mode a click
// on a scrollable window yields the stitched capture. Screenshots of the overlay with a hover
// box and a drag rectangle are kept as artefacts.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { invoke, sleep, waitFor } from '../lib/harness.mjs';
import {
  decodePng,
  assertFrozenRegion,
  tool,
  shot,
  keep,
  overlays,
  mainShown,
  geometryOf,
  xdo,
  overlayPainted,
  pressHotkeyUntilOverlay,
  selectorCommandsPresent,
  manifest,
  PATTERN,
  SCROLL,
  setUp,
  overlaysGone,
  atFirstFrame,
  atFirstFocus,
  clearClipboard,
  copyFromEditor,
  actUntilClosed,
  over,
  dimmed,
} from '../lib/overlay_page.mjs';

test('region overlay on one monitor', { timeout: 200000 }, async (t) => {
  const { env, driver } = await setUp(t, { windows: [PATTERN, ['xterm', '60x16+900+200', 'click-term']] });
  if (!(await selectorCommandsPresent(driver))) {
    t.skip('this build has no selector commands');
    return;
  }
  const before = shot(env, 'before.png');

  await t.test('the region hotkey shows the dimmed frozen desktop; a drag opens the quick editor over exactly that region', async () => {
    await pressHotkeyUntilOverlay(env, 'ctrl+shift+a');
    await overlayPainted(env, before, 300, 300);
    // Hover over the xterm: its box shows.
    const termRect = geometryOf(env, 'click-term');
    xdo(env, 'mousemove', String(termRect.x + 40), String(termRect.y + 40));
    await sleep(600);
    keep(shot(env, 'overlay-hover.png'));
    // Steps 100 ms apart: a motion that follows the previous one within a few tens of ms may be
    // merged away before the page sees it, and the artefact would show an older rectangle.
    xdo(env, 'mousemove', '100', '100', 'mousedown', '1', 'sleep', '0.1', 'mousemove', '200', '200', 'sleep', '0.1', 'mousemove', '400', '350', 'sleep', '0.1', 'mousemove', '500', '400', 'sleep', '0.3');
    keep(shot(env, 'overlay-drag.png'));
    clearClipboard(env);
    xdo(env, 'mouseup', '1');
    keep(shot(env, 'overlay-quick-editor.png'));
    const png = decodePng(await copyFromEditor(env));
    const frozen = decodePng(fs.readFileSync(before));
    assertFrozenRegion(png, frozen, 400, 300);
    await waitFor(() => overlays(env).length === 0, 10000, 'overlays closed after Copy');
  });

  await t.test('a click without a drag on an xterm takes its rectangle', async () => {
    clearClipboard(env);
    await pressHotkeyUntilOverlay(env, 'ctrl+shift+a');
    await overlayPainted(env, before, 300, 300);
    const r = geometryOf(env, 'click-term');
    xdo(env, 'mousemove', String(r.x + r.width / 2), String(r.y + r.height / 2), 'sleep', '0.4', 'click', '1');
    const png = decodePng(await copyFromEditor(env));
    // The xterm's window, or its terminal child when that is the element under the pointer.
    const tree = tool(env, 'xwininfo', ['-name', 'click-term', '-tree']).stdout;
    const sizes = [[r.width, r.height], ...[...tree.matchAll(/(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+-?\d+\+-?\d+/g)].map((m) => [Number(m[1]), Number(m[2])])];
    assert.ok(sizes.some(([w, h]) => w === png.w && h === png.h), `${png.w}x${png.h} not in ${JSON.stringify(sizes)}`);
    await waitFor(() => overlays(env).length === 0, 10000, 'overlays closed');
  });

  await t.test('Escape closes every overlay and brings the visible main window back', async () => {
    // A second launch without arguments shows the main window.
    await env.launch([]).exited;
    await waitFor(() => mainShown(env), 10000, 'main window shown');
    await pressHotkeyUntilOverlay(env, 'ctrl+shift+a');
    await overlayPainted(env, before, 300, 300);
    xdo(env, 'key', 'Escape');
    await waitFor(() => overlays(env).length === 0, 10000, 'overlays closed');
    await waitFor(() => mainShown(env), 10000, 'main window back');
  });
});

test('scrolling mode', { timeout: 200000 }, async (t) => {
  const { env, driver } = await setUp(t, { windows: [SCROLL] });
  if (!(await selectorCommandsPresent(driver))) {
    t.skip('this build has no selector commands');
    return;
  }
  const r = geometryOf(env, 'scroll-fixture');
  const cx = String(r.x + r.width / 2), cy = String(r.y + r.height / 2);

  await t.test('the picker shows the dimmed frozen desktop and stays until it is clicked', async () => {
    const before = decodePng(fs.readFileSync(shot(env, 'before-scroll.png')));
    // The page reads no test seam from its storage: a key a run left behind holds nothing.
    await driver.executeScript('localStorage.setItem("vorn.test.holdOverlayArming", "1")');
    const call = invoke(driver, 'start_scrolling_selection');
    // The pointer stays off the windows: the armed picker draws its box round the one it is over.
    await atFirstFrame(env, 'mousemove', '1900', '1060');
    await call;
    // The native cover lasts two seconds at most; the page's own frame shows the same dimmed
    // desktop once it has drawn, which on a busy machine may come later.
    const points = [[Number(cx), Number(cy)], [300, 300]];
    const want = points.map(([x, y]) => before.px(x, y).map((v, i) => v * 0.48 + [7, 9, 14][i] * 0.52));
    await sleep(2500);
    const dimmed = (got) => got.every((g, k) => g.every((v, i) => Math.abs(v - want[k][i]) <= 8));
    await waitFor(dimmed, 20000, `the dimmed frozen desktop under the picker, ${JSON.stringify(want.map((w) => w.map(Math.round)))}`, {
      look: () => {
        const now = decodePng(fs.readFileSync(shot(env, 'picker.png')));
        return points.map(([x, y]) => now.px(x, y));
      },
    });
    keep(path.join(env.root, 'picker.png'));
    assert.ok(overlays(env).length > 0, 'overlay still open');
    assert.equal(manifest(env).length, 0);
  });

  await t.test('a click on a scrollable window gives the stitched capture in the editor and the library', async () => {
    // Armed a moment after its page is ready: a click before that does nothing, so click until it closes.
    await actUntilClosed(env, ['mousemove', cx, cy, 'click', '1'], 15000, 'the click to close the picker');
    const entry = await waitFor(() => manifest(env).find((s) => s.captureMode === 'scrolling'), 90000, 'scrolling capture in the library');
    assert.ok(entry.height > r.height, `stitched height ${entry.height} over window ${r.height}`);
    const name = await waitFor(async () => {
      const n = await driver.executeScript('return document.querySelector("[data-testid=recent-list] [data-screenshot-id]")?.textContent || ""').catch(() => '');
      return n.includes('Scroll ') ? n : null;
    }, 10000, 'editor entry');
    assert.match(name, /Scroll scroll-fixture - /);
  });
});

test('a drag across two monitors lands one capture in the main window', { timeout: 200000 }, async (t) => {
  const { env, driver } = await setUp(t, {
    monitors: [['LEFT', '960/250x1080/280+0+0', 'none'], ['*RIGHT', '960/250x1080/280+960+0', 'screen']],
    windows: [['pattern', '800x600+600+200', 'pattern-fixture']],
    hidden: true,
  });
  if (!(await selectorCommandsPresent(driver))) {
    t.skip('this build has no selector commands');
    return;
  }
  const before = shot(env, 'before.png');
  await pressHotkeyUntilOverlay(env, 'ctrl+shift+a');
  await waitFor(() => overlays(env).length === 2, 10000, 'two overlays');
  await overlayPainted(env, before, 700, 300);
  await overlayPainted(env, before, 1300, 300);
  xdo(env, 'mousemove', '800', '300', 'mousedown', '1', 'sleep', '0.05', 'mousemove', '900', '350', 'sleep', '0.05', 'mousemove', '1100', '500', 'sleep', '0.3');
  keep(shot(env, 'overlay-drag-two-monitors.png'));
  xdo(env, 'mouseup', '1');
  await waitFor(() => overlays(env).length === 0, 10000, 'overlays closed');
  const entries = await waitFor(() => (manifest(env).length > 0 ? manifest(env) : null), 20000, 'capture in the library');
  await sleep(1000);
  assert.equal(manifest(env).length, 1);
  assert.deepEqual([entries[0].width, entries[0].height], [300, 200]);
  await waitFor(() => mainShown(env), 10000, 'main window shown');
});

test('a cancelled first session leaves the next sessions their own modes', { timeout: 240000 }, async (t) => {
  const { env, driver } = await setUp(t, { windows: [SCROLL] });
  const r = geometryOf(env, 'scroll-fixture');
  const cx = String(r.x + r.width / 2), cy = String(r.y + r.height / 2);

  await t.test('a scrolling session cancelled by a right click at its first frame, then a region session takes a drag', async () => {
    const call = invoke(driver, 'start_scrolling_selection');
    await atFirstFrame(env, 'mousemove', cx, cy, 'click', '3');
    await call;
    await overlaysGone(env, 'overlays closed after the right click');
    clearClipboard(env);
    const again = invoke(driver, 'start_region_selection');
    await atFirstFrame(env, 'mousemove', '100', '100', 'mousedown', '1', 'mousemove', '300', '250', 'mousemove', '400', '300', 'mouseup', '1');
    await again;
    const png = decodePng(await copyFromEditor(env));
    assert.deepEqual([png.w, png.h], [300, 200]);
    await overlaysGone(env, 'overlays closed after Copy');
  });

  await t.test('a region session cancelled by Escape at its first frame, then a scrolling session takes its click', async () => {
    const call = invoke(driver, 'start_region_selection');
    await atFirstFocus(env, 'key', 'Escape');
    await call;
    await overlaysGone(env, 'overlays closed after Escape');
    const scrolling = invoke(driver, 'start_scrolling_selection');
    await atFirstFrame(env, 'mousemove', cx, cy);
    await scrolling;
    // A region overlay would open its editor on a click and stay; the picker closes once armed.
    await actUntilClosed(env, ['click', '1'], 15000, 'the scrolling click to close the picker');
  });
});

test('an overlay whose page never takes over its input still closes on Escape, a right click and its close button', { timeout: 200000 }, async (t) => {
  const { env, driver } = await setUp(t);
  const main = await driver.getWindowHandle();
  const gone = () => overlaysGone(env, 'overlays closed');

  // A first session loads the overlay's page, which later sessions reuse.
  assert.equal((await invoke(driver, 'start_region_selection')).ok, true);
  const overlay = await waitFor(async () => (await driver.getAllWindowHandles()).find((h) => h !== main), 15000, 'overlay page');
  await driver.switchTo().window(overlay);
  // From now on the page's placement lookup fails: it never becomes ready, so it never takes its input.
  await driver.executeScript(`
    const h = window.webkit.messageHandlers.vorn, post = h.postMessage.bind(h);
    // Held, so that a collection does not drop the patched wrapper for a fresh one.
    window.__patchedHandler = h;
    window.__placementAsks = 0;
    h.postMessage = (m) => JSON.parse(m).name === 'get_overlay_window_info'
      ? (window.__placementAsks++, Promise.reject(new Error('no placement'))) : post(m);`);
  const gaveUp = async () => {
    await driver.switchTo().window(overlay);
    await waitFor((n) => n >= 12, 15000, 'the page giving up its placement', {
      look: () => driver.executeScript('return window.__placementAsks').catch(() => 0),
    });
    await driver.switchTo().window(main);
  };
  await driver.switchTo().window(main);
  await invoke(driver, 'close_overlay_windows');
  await gone();

  for (const [what, cancel] of [
    ['Escape', async () => atFirstFocus(env, 'key', 'Escape')],
    ['a right click', async () => xdo(env, 'mousemove', '400', '300', 'click', '3')],
  ]) {
    await t.test(`${what} closes it`, async () => {
      await driver.switchTo().window(overlay);
      await driver.executeScript('window.__placementAsks = 0');
      await driver.switchTo().window(main);
      assert.equal((await invoke(driver, 'start_region_selection')).ok, true);
      await gaveUp();
      await cancel();
      await gone();
    });
  }

  await t.test('its close button closes it once the hold has run out', async () => {
    await driver.switchTo().window(overlay);
    await driver.executeScript('window.__placementAsks = 0');
    await driver.switchTo().window(main);
    assert.equal((await invoke(driver, 'start_region_selection')).ok, true);
    await gaveUp();
    await actUntilClosed(env, ['mousemove', '1886', '34', 'click', '1'], 20000, 'the close button to close the overlay');
  });
});
