import type Konva from "konva";
import type { Annotation } from "../../model";
import type { StagePoint } from "./types";

type NativePointerEvent = {
  clientX?: number;
  clientY?: number;
  touches?: ArrayLike<{ clientX: number; clientY: number }>;
};

/** A Konva event (its `evt`) or a plain DOM event, as window-level listeners see them. */
export type PointerSource = { evt?: NativePointerEvent } | NativePointerEvent | null | undefined;

function clientPoint(source: PointerSource): { x: number; y: number } | null {
  if (!source) return null;
  const evt: NativePointerEvent =
    "evt" in source && source.evt ? source.evt : (source as NativePointerEvent);
  const touch = evt.touches && evt.touches.length > 0 ? evt.touches[0] : null;
  if (touch) return { x: touch.clientX, y: touch.clientY };
  if (typeof evt.clientX === "number" && typeof evt.clientY === "number") return { x: evt.clientX, y: evt.clientY };
  return null;
}

/**
 * The event's point in stage coordinates. The stage's own position is taken off as well, so a
 * stage that is shifted to follow the scroll position still maps the pointer right.
 */
export function getStagePointer(stage: Konva.Stage | null | undefined, source?: PointerSource): StagePoint | null {
  if (!stage) return null;
  const container = stage.container?.();
  if (!container) return null;
  const client = clientPoint(source);
  if (!client) {
    const p = stage.getRelativePointerPosition?.();
    return p ? { x: p.x, y: p.y } : null;
  }
  const rect = container.getBoundingClientRect();
  const sx = stage.scaleX() || 1;
  const sy = stage.scaleY() || 1;
  return { x: (client.x - rect.left - stage.x()) / sx, y: (client.y - rect.top - stage.y()) / sy };
}

export function translateAnnotation<T extends Annotation>(a: T, dx: number, dy: number): T {
  if (dx === 0 && dy === 0) return a;
  const next: T = { ...a, x: a.x + dx, y: a.y + dy };
  if (a.startX !== undefined) next.startX = a.startX + dx;
  if (a.startY !== undefined) next.startY = a.startY + dy;
  if (a.tailX !== undefined) next.tailX = a.tailX + dx;
  if (a.tailY !== undefined) next.tailY = a.tailY + dy;
  if (a.points) next.points = a.points.map((v, i) => v + (i % 2 === 0 ? dx : dy));
  return next;
}

interface NodeLike {
  id?: () => string;
  name?: () => string;
  getParent?: () => NodeLike | null | undefined;
}

export function isAnnotationNode(node: NodeLike | null | undefined): boolean {
  for (let n = node; n; n = n.getParent?.() ?? null) {
    if (n.id?.() === "annotation") return true;
    const names = (n.name?.() ?? "").split(/\s+/);
    if (names.includes("annotation")) return true;
  }
  return false;
}

export function clampPoint(p: StagePoint, size: { width: number; height: number }): StagePoint {
  return { x: Math.min(Math.max(p.x, 0), size.width), y: Math.min(Math.max(p.y, 0), size.height) };
}

export function offsetPoint(p: StagePoint, offset: StagePoint): StagePoint {
  return { x: offset.x + p.x, y: offset.y + p.y };
}
