// A drag made as soon as the region overlay shows, or before: from its first frame on, the press,
// its motion and its release make the selection, round after round in one session.
import test from 'node:test';
import {
  decodePng,
  assertFrozenRegion,
  xdo,
  overlaysGone,
  atFirstFrame,
  atFirstFocus,
  clearClipboard,
  copyFromEditor,
  hiddenMainAt,
  ownRound,
} from '../lib/overlay_page.mjs';

for (const [width, height] of [[1920, 1080], [3840, 2160]]) {
  test(`at ${width}x${height} the overlay takes a drag from its first visible frame`, { timeout: 240000 }, async (t) => {
    const { env, frozen } = await hiddenMainAt(t, width, height);

    for (let round = 1; round <= 5; round++) {
      await t.test(`round ${round}: a drag at the first frame, then Copy, puts exactly the dragged region on the clipboard`, () =>
        ownRound(env, async () => {
          clearClipboard(env);
          xdo(env, 'mousemove', '10', '10', 'key', 'ctrl+shift+a');
          await atFirstFrame(env, 'mousemove', '100', '100', 'mousedown', '1', 'mousemove', '300', '250', 'mousemove', '500', '400', 'mouseup', '1');
          const png = decodePng(await copyFromEditor(env));
          assertFrozenRegion(png, frozen, 400, 300);
          await overlaysGone(env, 'overlays closed after Copy');
        }));
    }

    await t.test('Escape at the first frame closes every overlay', () =>
      ownRound(env, async () => {
        xdo(env, 'key', 'ctrl+shift+a');
        await atFirstFocus(env, 'key', 'Escape');
        await overlaysGone(env, 'overlays closed after Escape');
      }));
  });
}

// The press comes before the overlay may be on screen at this size: it, its motion and its
// release still make the selection, from the first overlay after start on.
test('at 3840x2160 a drag pressed 100 ms after the key gives exactly its region, five times over', { timeout: 240000 }, async (t) => {
  const { env, frozen } = await hiddenMainAt(t, 3840, 2160);
  for (let round = 1; round <= 5; round++) {
    await t.test(`round ${round}: the drag, then Copy, puts exactly the dragged region on the clipboard`, () =>
      ownRound(env, async () => {
        clearClipboard(env);
        xdo(env, 'mousemove', '100', '100', 'key', 'ctrl+shift+a', 'sleep', '0.1', 'mousedown', '1',
          'mousemove', '400', '300', 'mousemove', '700', '500', 'sleep', '0.3', 'mousemove', '1300', '900', 'mouseup', '1');
        const png = decodePng(await copyFromEditor(env));
        assertFrozenRegion(png, frozen, 1200, 800);
        await overlaysGone(env, 'overlays closed after Copy');
      }));
  }
});
