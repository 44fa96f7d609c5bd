import { useEffect, useState, useSyncExternalStore, type MouseEvent } from "react";
import { emit, invoke, subscribe } from "../shell";
import { getCurrentWindowLabel } from "../shell/window";
import { OverlayFrame } from "./OverlayFrame";
import { HOLD_ARMING_KEY, OverlaySession, type OverlayDeps } from "./overlaySession";
import type { QuickEditorComponent } from "./quickEditorSlot";

const SLICE_URL = "vorn://localhost/__overlay/slice";

async function inflate(bytes: Uint8Array<ArrayBuffer>): Promise<ArrayBuffer> {
  return new Response(new Blob([bytes]).stream().pipeThrough(new DecompressionStream("deflate"))).arrayBuffer();
}

/**
 * The frozen slice drawn on a canvas: a head of width, height and band count, each band's rows and
 * length (little-endian 32-bit words), then each band's RGBA rows as one zlib stream. The bands
 * are inflated side by side; there is no PNG to decode.
 */
export async function sliceCanvas(
  body: ArrayBuffer,
  doc: Pick<Document, "createElement"> = document,
  unpack: (bytes: Uint8Array<ArrayBuffer>) => Promise<ArrayBuffer> = inflate,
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
  const canvas = doc.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("No canvas for the overlay slice");
  await Promise.all(
    bands.map(async (b) => {
      const rgba = await unpack(new Uint8Array(body, b.at, b.bytes));
      if (rgba.byteLength !== width * b.rows * 4) throw tooShort();
      ctx.putImageData(new ImageData(new Uint8ClampedArray(rgba), width, b.rows), 0, b.y);
    }),
  );
  return canvas;
}

async function loadSlice(): Promise<HTMLCanvasElement> {
  const res = await fetch(SLICE_URL, { cache: "no-store" });
  if (!res.ok) throw (await res.text().catch(() => "")) || `request failed with status ${res.status}`;
  return sliceCanvas(await res.arrayBuffer());
}

function armingHeld(): boolean {
  try {
    return window.localStorage.getItem(HOLD_ARMING_KEY) !== null;
  } catch {
    return false;
  }
}

export function shellOverlayDeps(): OverlayDeps {
  return {
    invoke,
    emit,
    subscribe: (event, handler) => subscribe(event, handler, (err) => console.warn(`Failed to listen for ${event}:`, err)),
    closeOwnWindow: () => invoke("plugin:window|close", { label: getCurrentWindowLabel() }),
    loadSlice,
    armingHeld,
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
          onRegionChange={session.onEditorRegionChange}
        />
      )}
    </OverlayFrame>
  );
}
