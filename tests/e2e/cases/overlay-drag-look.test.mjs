// A held drag before and after the overlay's page takes over: the X server draws its rectangle as
// the page would, it follows the pointer, and a right click cancels it.
import test from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from '../lib/harness.mjs';
import {
  decodePng,
  assertFrozenRegion,
  overlays,
  xdo,
  overlaysGone,
  atFirstFrame,
  clearClipboard,
  copyFromEditor,
  hiddenMainAt,
  ownRound,
  colours,
  dimmed,
  dragDrawn,
  labelHasText,
  coveringChildren,
} from '../lib/overlay_page.mjs';

for (const [width, height] of [[1920, 1080], [3840, 2160]]) {
  test(`at ${width}x${height} a held drag's rectangle is drawn by the X server as the page draws it`, { timeout: 240000 }, async (t) => {
    const { env, frozen } = await hiddenMainAt(t, width, height);
    // The page's close button, which the cover lacks, says the page has taken over.
    const button = [width - 34, 34];
    const pageUp = () =>
      waitFor((c) => c.some((v, k) => Math.abs(v - dimmed(frozen.px(...button))[k]) > 12), 10000, "the page's close button", {
        look: () => colours(env, [button])[0],
      });

    await t.test('after the page has taken over: drawn while held, followed, then the selection and Copy give the region', () =>
      ownRound(env, async () => {
        clearClipboard(env);
        xdo(env, 'mousemove', '10', '10', 'key', 'ctrl+shift+a');
        await waitFor(() => overlays(env).length > 0, 10000, 'overlay window');
        await pageUp();
        const [id] = overlays(env);
        xdo(env, 'mousemove', '100', '100', 'mousedown', '1', 'mousemove', '300', '250', 'mousemove', '500', '400');
        await dragDrawn(env, frozen, [100, 100, 499, 399]);
        assert.ok(labelHasText(env, [100, 100]), 'the size label has its text');
        assert.equal(coveringChildren(env, id, width, height), 1, 'drawn on a child window over the view');
        xdo(env, 'mousemove', '700', '520');
        await dragDrawn(env, frozen, [100, 100, 699, 519]);
        xdo(env, 'mouseup', '1');
        // The page's selection replaces it once drawn.
        await waitFor(() => coveringChildren(env, id, width, height) === 0, 10000, 'the server drawing gone (child still mapped)');
        const png = decodePng(await copyFromEditor(env));
        assertFrozenRegion(png, frozen, 600, 420);
        await overlaysGone(env, 'overlays closed after Copy');
      }));

    await t.test('a drag held from the first frame, before the page takes over, is drawn and kept', () =>
      ownRound(env, async () => {
        clearClipboard(env);
        xdo(env, 'mousemove', '10', '10', 'key', 'ctrl+shift+a');
        await atFirstFrame(env, 'mousemove', '100', '100', 'mousedown', '1', 'mousemove', '300', '250', 'mousemove', '500', '400');
        await dragDrawn(env, frozen, [100, 100, 499, 399]);
        xdo(env, 'mouseup', '1');
        const png = decodePng(await copyFromEditor(env));
        assert.deepEqual([png.w, png.h], [400, 300]);
        await overlaysGone(env, 'overlays closed after Copy');
      }));

    await t.test('a right click during the drag cancels it and closes the overlay', () =>
      ownRound(env, async () => {
        xdo(env, 'mousemove', '10', '10', 'key', 'ctrl+shift+a');
        await waitFor(() => overlays(env).length > 0, 10000, 'overlay window');
        await pageUp();
        xdo(env, 'mousemove', '100', '100', 'mousedown', '1', 'mousemove', '300', '250');
        await dragDrawn(env, frozen, [100, 100, 299, 249]);
        xdo(env, 'click', '3');
        await overlaysGone(env, 'overlays closed after the right click');
        xdo(env, 'mouseup', '1');
      }));
  });
}
