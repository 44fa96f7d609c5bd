import { useEffect, useState, useSyncExternalStore, type CSSProperties, type MouseEvent } from "react";
import { emit, invoke, subscribe } from "../shell";
import { getCurrentWindowLabel } from "../shell/window";
import { OverlayFrame } from "./OverlayFrame";
import type { Rect } from "./geometry";
import { OverlaySession, type OverlayDeps, type SlicePart } from "./overlaySession";
import type { QuickEditorComponent } from "./quickEditorSlot";
import { inflate, unpackSlice, type Unpack } from "./slicePack.js";

const SLICE_URL = "vorn://localhost/__overlay/slice";
const PART_URL = "vorn://localhost/__overlay/part";

/**
 * The frozen slice's pixels (see slicePack.js); `from`: where the slice starts in the body.
 * A band that inflates past what its pixels can take is refused before it is inflated whole.
 */
export async function slicePixels(body: ArrayBuffer, unpack: Unpack = inflate, from = 0): Promise<ImageData> {
  const { width, height, pixels } = await unpackSlice(body, from, unpack);
  return new ImageData(new Uint8ClampedArray(pixels.buffer), width, height);
}

type ToImage = (data: ImageData) => Promise<CanvasImageSource>;
const toBitmap: ToImage = (data) => createImageBitmap(data);

function drawnCanvas(doc: Pick<Document, "createElement">, width: number, height: number, image: CanvasImageSource, x = 0, y = 0) {
  const canvas = doc.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("No canvas for the overlay slice");
  // A bitmap drawn once costs less than putting the same pixels straight into the canvas.
  ctx.drawImage(image, x, y);
  return canvas;
}

/** The frozen slice (see slicePixels) drawn on a canvas. */
export async function sliceCanvas(
  body: ArrayBuffer,
  doc: Pick<Document, "createElement"> = document,
  unpack: Unpack = inflate,
  toImage: ToImage = toBitmap,
): Promise<HTMLCanvasElement> {
  const data = await slicePixels(body, unpack);
  return drawnCanvas(doc, data.width, data.height, await toImage(data));
}

/**
 * A part of the slice as the native side answers it: where it lies and the slice's size (four
 * little-endian 32-bit words: x, y, width, height), then the part as a slice of its own, on a
 * canvas of its own size; `part` is what it covers in page pixels of a page of `view`'s size.
 */
export async function slicePartCanvas(
  body: ArrayBuffer,
  view: { width: number; height: number },
  doc: Pick<Document, "createElement"> = document,
  unpack: Unpack = inflate,
  toImage: ToImage = toBitmap,
): Promise<SlicePart> {
  if (body.byteLength < 16) throw new Error("Overlay slice answer is too short");
  const head = new DataView(body, 0, 16);
  const [x, y, width, height] = [0, 4, 8, 12].map((k) => head.getUint32(k, true));
  const data = await slicePixels(body, unpack, 16);
  if (x + data.width > width || y + data.height > height) throw new Error("Overlay slice part lies outside its slice");
  const sx = view.width / width;
  const sy = view.height / height;
  return {
    canvas: drawnCanvas(doc, data.width, data.height, await toImage(data)),
    part: { x: x * sx, y: y * sy, width: data.width * sx, height: data.height * sy },
  };
}

async function fetchBody(url: string): Promise<ArrayBuffer> {
  const res = await fetch(url, { cache: "no-store" });
  if (!res.ok) throw (await res.text().catch(() => "")) || `request failed with status ${res.status}`;
  return res.arrayBuffer();
}

async function loadSlice(): Promise<HTMLCanvasElement> {
  const buf = await fetchBody(SLICE_URL);
  return sliceCanvas(buf);
}

/** The slice under a page rectangle (see slicePartCanvas): a quick editor opens over the window's cover with it. */
async function loadPart(region: Rect): Promise<SlicePart> {
  const view = { width: window.innerWidth, height: window.innerHeight };
  const q = new URLSearchParams({
    x: String(region.x),
    y: String(region.y),
    width: String(region.width),
    height: String(region.height),
    viewWidth: String(view.width),
    viewHeight: String(view.height),
  });
  const buf = await fetchBody(`${PART_URL}?${q}`);
  return slicePartCanvas(buf, view);
}

export function shellOverlayDeps(): OverlayDeps {
  return {
    invoke,
    emit,
    subscribe: (event, handler) => subscribe(event, handler, (err) => console.warn(`Failed to listen for ${event}:`, err)),
    closeOwnWindow: () => invoke("plugin:window|close", { label: getCurrentWindowLabel() }),
    loadSlice,
    loadPart,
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
  // Until the slice is in, an editor opened over the cover has the part of it around its region.
  const editorImage = s.background ?? s.editPart?.canvas ?? null;
  const canvas = typeof s.background === "string" ? null : (s.background ?? s.editPart?.canvas ?? null);
  // Over the cover only that part is drawn (nothing before it): the window shows no more of the
  // page, and a large page repaints only what changes.
  const shown = s.overCover && !s.background ? (s.editPart?.part ?? NOTHING) : null;
  return (
    <div data-layer="shown" style={shown ? { ...CUT, left: shown.x, top: shown.y, width: shown.width, height: shown.height } : WHOLE}>
      {/* The frame's fixed layers are laid out in this page-sized box, and cut by the one around it. */}
      <div style={{ ...PAGE_BOX, left: -(shown?.x ?? 0), top: -(shown?.y ?? 0) }}>
        <OverlayFrame
          background={typeof s.background === "string" ? `url(${s.background}) no-repeat top left / 100% 100%` : "transparent"}
          backgroundCanvas={canvas}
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
              backgroundImage={editorImage}
              backgroundPart={s.background ? null : (s.editPart?.part ?? null)}
              onClose={session.onEditorClose}
              onEnding={session.markEnding}
              onRegionChange={session.onEditorRegionChange}
            />
          )}
        </OverlayFrame>
      </div>
    </div>
  );
}

const NOTHING: Rect = { x: 0, y: 0, width: 0, height: 0 };
const CUT: CSSProperties = { position: "fixed", overflow: "hidden" };
const WHOLE: CSSProperties = { ...CUT, inset: 0 };
const PAGE_BOX: CSSProperties = { position: "absolute", width: "100vw", height: "100vh", contain: "paint" };
