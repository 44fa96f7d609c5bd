import { useEffect, useState, useSyncExternalStore, type MouseEvent } from "react";
import { emit, invoke, subscribe } from "../shell";
import { getCurrentWindowLabel } from "../shell/window";
import { OverlayFrame } from "./OverlayFrame";
import { OverlaySession, type OverlayDeps } from "./overlaySession";
import type { QuickEditorComponent } from "./quickEditorSlot";

const SLICE_URL = "vorn://localhost/__overlay/slice";

/**
 * Inflates one band, giving up as soon as it passes `limit` bytes: a band that inflates past what
 * its pixels can take is broken, and inflating it whole could take the web process's memory.
 */
export async function inflate(bytes: Uint8Array<ArrayBuffer>, limit: number): Promise<ArrayBuffer> {
  const reader = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("deflate")).getReader();
  const chunks: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > limit) {
      await reader.cancel().catch(() => undefined);
      throw new Error("Overlay slice band inflates past its size");
    }
    chunks.push(value);
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.byteLength;
  }
  return out.buffer;
}

/** Expands one band's words (see sliceCanvas) into `out`; false when they do not fill it exactly. */
export function expandRuns(words: Uint32Array, out: Uint32Array): boolean {
  let i = 0;
  let o = 0;
  while (i < words.length) {
    const w = words[i++];
    if (w & 0x80000000) {
      const n = w & 0x7fffffff;
      if (i >= words.length || o + n > out.length) return false;
      out.fill(words[i++], o, o + n);
      o += n;
    } else {
      if (w === 0 || i + w > words.length || o + w > out.length) return false;
      out.set(words.subarray(i, i + w), o);
      i += w;
      o += w;
    }
  }
  return o === out.length;
}

/**
 * The frozen slice drawn on a canvas: a head of width, height and band count, each band's rows and
 * length (little-endian 32-bit words), then each band as one zlib stream of its pixels in runs: a
 * word with the top bit set repeats the next word that many times, any other word is followed by
 * that many pixels. A desktop's runs inflate and expand far faster than its raw rows would.
 */
export async function sliceCanvas(
  body: ArrayBuffer,
  doc: Pick<Document, "createElement"> = document,
  unpack: (bytes: Uint8Array<ArrayBuffer>, limit: number) => Promise<ArrayBuffer> = inflate,
  toImage: (data: ImageData) => Promise<CanvasImageSource> = (data) => createImageBitmap(data),
): Promise<HTMLCanvasElement> {
  const tooShort = () => new Error("Overlay slice answer is too short");
  if (body.byteLength < 12) throw tooShort();
  const head = new DataView(body);
  const width = head.getUint32(0, true);
  const height = head.getUint32(4, true);
  const count = head.getUint32(8, true);
  if (width === 0 || height === 0 || count === 0 || body.byteLength < 12 + count * 8) throw tooShort();
  const bands: { y: number; rows: number; at: number; bytes: number }[] = [];
  let y = 0;
  let at = 12 + count * 8;
  for (let i = 0; i < count; i++) {
    const rows = head.getUint32(12 + i * 8, true);
    const bytes = head.getUint32(16 + i * 8, true);
    bands.push({ y, rows, at, bytes });
    y += rows;
    at += bytes;
  }
  if (y !== height || at > body.byteLength) throw tooShort();
  const pixels = new Uint32Array(width * height);
  await Promise.all(
    bands.map(async (b) => {
      // At worst a pixel costs two words (a literal run of one): past that the band cannot fit.
      const words = await unpack(new Uint8Array(body, b.at, b.bytes), b.rows * width * 8);
      if (words.byteLength % 4 !== 0) throw tooShort();
      if (!expandRuns(new Uint32Array(words), pixels.subarray(b.y * width, (b.y + b.rows) * width))) throw tooShort();
    }),
  );
  const canvas = doc.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("No canvas for the overlay slice");
  // A bitmap drawn once costs less than putting the same pixels straight into the canvas.
  ctx.drawImage(await toImage(new ImageData(new Uint8ClampedArray(pixels.buffer), width, height)), 0, 0);
  return canvas;
}

async function loadSlice(): Promise<HTMLCanvasElement> {
  const res = await fetch(SLICE_URL, { cache: "no-store" });
  if (!res.ok) throw (await res.text().catch(() => "")) || `request failed with status ${res.status}`;
  return sliceCanvas(await res.arrayBuffer());
}

export function shellOverlayDeps(): OverlayDeps {
  return {
    invoke,
    emit,
    subscribe: (event, handler) => subscribe(event, handler, (err) => console.warn(`Failed to listen for ${event}:`, err)),
    closeOwnWindow: () => invoke("plugin:window|close", { label: getCurrentWindowLabel() }),
    loadSlice,
    controls: () =>
      Array.from(document.querySelectorAll('[data-layer="close"]'), (el) => {
        const r = el.getBoundingClientRect();
        return { x: r.left, y: r.top, width: r.width, height: r.height };
      }),
    label: getCurrentWindowLabel(),
    requestFrame: (cb) => window.requestAnimationFrame(cb),
    cancelFrame: (id) => window.cancelAnimationFrame(id),
    win: window,
    doc: document,
    log: console,
  };
}

export interface OverlayLinuxProps {
  /** The quick-annotate editor; mounted over the frozen slice while an edit region exists. */
  quickEditor: QuickEditorComponent;
  /** Tests hand in their own shell side. */
  deps?: OverlayDeps;
}

/** One monitor's overlay page of a selector session. */
export function OverlayLinux({ quickEditor: QuickEditor, deps }: OverlayLinuxProps) {
  const [session] = useState(() => new OverlaySession(deps ?? shellOverlayDeps()));
  useEffect(() => {
    session.start();
    return () => session.dispose();
  }, [session]);
  const s = useSyncExternalStore(session.onChange, session.getState);

  // Nothing paints until the slice can paint with the dim layer in the same frame.
  if (!s.revealed) return null;

  const editing = s.editRegion !== null;
  return (
    <OverlayFrame
      background={typeof s.background === "string" ? `url(${s.background}) no-repeat top left / 100% 100%` : "transparent"}
      backgroundCanvas={typeof s.background === "string" ? null : s.background}
      showDimLayer
      instruction={session.instruction()}
      isDragging={s.dragging}
      region={s.shownRegion}
      regionFeed={session.onRegion}
      isEditing={editing}
      detectedElements={s.detected}
      showDetectedElements={!editing}
      onMouseDown={(e: MouseEvent) => session.handlePress({ x: e.clientX, y: e.clientY }, e.button)}
      onContextMenu={session.handleContextMenu}
      onCancel={() => void session.cancelSelection()}
    >
      {s.editRegion && (
        <QuickEditor
          region={s.editRegion}
          backgroundImage={s.background}
          onClose={session.onEditorClose}
          onEnding={session.markEnding}
          onRegionChange={session.onEditorRegionChange}
        />
      )}
    </OverlayFrame>
  );
}
