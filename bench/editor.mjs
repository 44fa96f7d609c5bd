// Editor benchmark on a 4K capture at device pixel ratio 2: how long a blur draft takes to update
// (its filtered patch is cut and cached again on every pointer move) and how long an export of the
// annotated image takes, each beside a baseline from the same run. Prints figures; never pass/fail.
import { Env, sleep, waitFor } from '../tests/e2e/lib/harness.mjs';

const W = 3840;
const H = 2160;
const env = await new Env().start({ width: 3840, height: 2160, extraEnv: { GDK_SCALE: '2' } });
try {
  const d = await env.session([], { GDK_SCALE: '2' });
  await waitFor(async () => (await d.getTitle()) === 'Vorn Screenshot', 20000, 'page title');
  const dataUrl = await d.executeScript(
    `const c = document.createElement('canvas'); c.width = arguments[0]; c.height = arguments[1]; const g = c.getContext('2d');
     for (let i = 0; i < 4000; i++) { g.fillStyle = 'hsl(' + (i * 37 % 360) + ',70%,50%)'; g.fillRect((i * 97) % c.width, (i * 53) % c.height, 60, 40); }
     return c.toDataURL('image/png');`,
    W,
    H,
  );
  const at = await d.executeScript(
    `const a = document.querySelector('[data-testid=editor-scroll-area]'); return {w: a.clientWidth, h: a.clientHeight}`,
  );
  const fit = Math.min((at.w - 224) / W, (at.h - 224) / H, 1);
  const sx = (Math.max(W + 224, Math.ceil(at.w / fit)) - W) / 2;
  const sy = (Math.max(H + 224, Math.ceil(at.h / fit)) - H) / 2;
  const ann = (a) => ({ strokeColor: '#ef4444', strokeWidth: 3, fillColor: 'transparent', ...a, x: a.x + sx, y: a.y + sy });
  const record = {
    id: 'bench', name: 'bench', dataUrl, timestamp: Date.now(), width: W, height: H,
    annotations: [
      ann({ id: 'b', type: 'blur', x: 400, y: 300, width: 1600, height: 900 }),
      ann({ id: 'p', type: 'pixelate', x: 2200, y: 300, width: 1200, height: 900 }),
      ann({ id: 'r', type: 'rectangle', x: 300, y: 1400, width: 1200, height: 500 }),
      ann({ id: 't', type: 'text', x: 1800, y: 1500, width: 900, text: 'Benchmark', fontSize: 64 }),
    ],
  };
  await d.findElement({ css: 'button[title="Library"]' }).click();
  await sleep(300);
  await d.executeScript(`window.dispatchEvent(new CustomEvent('screenshot-captured', {detail: arguments[0]}))`, record);
  await waitFor(() => d.executeScript(`const s = window.Konva?.stages[0]; return !!s?.findOne('.capture-surface')`), 30000, 'capture surface');
  await sleep(1500);

  const r = await d.executeScript(
    `const s = window.Konva.stages[0];
    const surface = s.findOne('.capture-surface');
    // The blur's filtered patch: the image node of the annotation group placed at the blur's box.
    const blur = s.find('Image').find((n) => n !== surface && n.image() instanceof HTMLCanvasElement && Math.abs(n.getParent().x() - arguments[0]) < 1);
    const time = (n, f) => { f(); const t0 = performance.now(); for (let i = 0; i < n; i++) f(); return (performance.now() - t0) / n; };
    // A draft move: the box grows by one image pixel, its crop of the capture is cut and filtered
    // again at the bitmap's size (as the editor does), and the layer redrawn.
    let k = 0;
    const refilter = () => {
      k++;
      const w = 1600 + (k % 2), h = 900;
      const c = document.createElement('canvas'); c.width = w; c.height = h;
      const g = c.getContext('2d', { willReadFrequently: true });
      g.drawImage(surface.image(), 400, 300, w, h, 0, 0, w, h);
      const px = g.getImageData(0, 0, w, h);
      window.Konva.Filters.Blur.call({ blurRadius: () => 28 }, px, 1);
      g.putImageData(px, 0, 0);
      blur.image(c);
      blur.getLayer().draw();
    };
    const t0 = performance.now(); refilter(); const first = performance.now() - t0;
    const draft = time(5, refilter);
    const redraw = time(5, () => surface.getLayer().draw());
    const rect = () => { const c = surface.getClientRect({skipShadow: true, skipStroke: true}); return {x: c.x, y: c.y, width: c.width, height: c.height}; };
    const exportAnnotated = time(2, () => s.toDataURL({pixelRatio: 2, ...rect()}));
    // Baseline: encoding a bare canvas of the same output size.
    const c = document.createElement('canvas'); const rr = rect(); c.width = Math.floor(rr.width * 2); c.height = Math.floor(rr.height * 2);
    c.getContext('2d').drawImage(surface.image(), 0, 0, c.width, c.height);
    const encode = time(2, () => c.toDataURL('image/png'));
    return {first, dpr: devicePixelRatio, zoom: s.scaleX(), draft, redraw, exportAnnotated, encode, out: [c.width, c.height]};`,
    400 + sx,
  );
  console.log(`editor on ${W}x${H} at device pixel ratio ${r.dpr}, zoom ${r.zoom.toFixed(3)}`);
  console.log(`  blur draft update (1600x900 patch filtered at the capture's size): first ${r.first.toFixed(0)} ms, then ${r.draft.toFixed(1)} ms; plain canvas redraw ${r.redraw.toFixed(1)} ms; ratio ${(r.draft / r.redraw).toFixed(1)}`);
  console.log(`  annotated export ${r.out.join('x')}: ${r.exportAnnotated.toFixed(0)} ms; bare PNG encode of that size ${r.encode.toFixed(0)} ms; ratio ${(r.exportAnnotated / r.encode).toFixed(2)}`);
} finally {
  await env.stop();
}
