import { useEffect, useState, useSyncExternalStore, type MouseEvent } from "react";
import { emit, invoke, subscribe } from "../shell";
import { getCurrentWindowLabel } from "../shell/window";
import { OverlayFrame } from "./OverlayFrame";
import { OverlaySession, type OverlayDeps } from "./overlaySession";
import type { QuickEditorComponent } from "./quickEditorSlot";

function decodeImage(dataUrl: string): Promise<void> {
  const img = new Image();
  img.src = dataUrl;
  return typeof img.decode === "function" ? img.decode() : Promise.resolve();
}

export function shellOverlayDeps(): OverlayDeps {
  return {
    invoke,
    emit,
    subscribe: (event, handler) => subscribe(event, handler, (err) => console.warn(`Failed to listen for ${event}:`, err)),
    closeOwnWindow: () => invoke("plugin:window|close", { label: getCurrentWindowLabel() }),
    decodeImage,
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
      background={s.background ? `url(${s.background}) no-repeat top left / 100% 100%` : "transparent"}
      showDimLayer
      instruction={session.instruction()}
      isDragging={s.dragging}
      region={s.shownRegion}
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
