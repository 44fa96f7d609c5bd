import Konva from "konva";
import { memo, useCallback, useEffect, useRef } from "react";
import { Arrow, Circle, Ellipse, Group, Line, Path, Rect, Text, Transformer } from "react-konva";
import { DEFAULT_FONT_FAMILY, type Annotation } from "../../model";
import { normalizeBox, speechBubblePath, speechTip, stepTextOffset, type Box } from "./geometry";
import { RedactionRegion, type SourceImage } from "./RedactionRegion";
import {
  fillOrTransparent,
  hasPoints,
  HIGHLIGHT_FILL,
  SPEECH_SHADOW,
  speechFill,
  speechSize,
  stroke,
  textStyle,
  TextboxBody,
} from "./ReadOnlyAnnotations";

export interface EditableAnnotationNodeProps {
  annotation: Annotation;
  isSelected: boolean;
  onSelect: () => void;
  onChange?: (changes: Partial<Annotation>) => void;
  onInteraction?: () => void;
  onInteractionStart?: () => void;
  onInteractionEnd?: () => void;
  onDoubleClick?: () => void;
  sourceImage?: SourceImage | null;
  sourceRect?: Box | null;
}

export const TRANSFORMER_STYLE = {
  anchorSize: 8,
  anchorCornerRadius: 2,
  anchorFill: "#ffffff",
  anchorStroke: "#BC2026",
  borderStroke: "#BC2026",
  borderDash: [4, 4],
  rotateAnchorOffset: 25,
  keepRatio: false,
  rotationSnaps: [] as number[],
  // The box is the shape's own size, so doubling it on screen doubles the stored size.
  ignoreStroke: true,
};
export const MIN_TRANSFORM_BOX = 5;

const LINE_TYPES = new Set(["arrow", "line", "freehand"]);
const abs1 = (v: number) => Math.abs(v) || 1;

/** Refuses a box narrower or lower than 5 px, a negative size included. */
export function boundBox<T extends { width: number; height: number }>(oldBox: T, newBox: T): T {
  return newBox.width < MIN_TRANSFORM_BOX || newBox.height < MIN_TRANSFORM_BOX ? oldBox : newBox;
}

/** The record change at the end of a transform, from the node's scale, position and rotation. */
export function transformChanges(
  a: Annotation,
  node: { x: number; y: number; rotation: number; sx: number; sy: number; width: number },
  live: { width: number; height: number } | null,
): Partial<Annotation> {
  const { sx, sy } = node;
  const base: Partial<Annotation> = { x: node.x, y: node.y, rotation: node.rotation };
  switch (a.type) {
    case "rectangle":
    case "blur":
    case "pixelate":
    case "highlight":
      return {
        ...base,
        width: Math.max(5, Math.abs((a.width ?? 0) * sx)),
        height: Math.max(5, Math.abs((a.height ?? 0) * sy)),
      };
    case "textbox":
      return live
        ? { ...base, width: live.width, height: live.height }
        : { ...base, width: Math.max(5, Math.abs((a.width ?? 0) * sx)), height: Math.max(5, Math.abs((a.height ?? 0) * sy)) };
    case "speech": {
      const w = live ? live.width : Math.max(5, Math.abs((a.width ?? 0) * sx));
      const h = live ? live.height : Math.max(5, Math.abs((a.height ?? 0) * sy));
      const old = speechSize(a);
      const tip = speechTip(a, old.w, old.h);
      return {
        ...base,
        width: w,
        height: h,
        tailX: node.x + (tip.x * w) / Math.max(1, a.width ?? 0),
        tailY: node.y + (tip.y * h) / Math.max(1, a.height ?? 0),
      };
    }
    case "ellipse":
      return {
        ...base,
        radiusX: Math.max(2, Math.abs((a.radiusX ?? 0) * sx)),
        radiusY: Math.max(2, Math.abs((a.radiusY ?? 0) * sy)),
      };
    case "text":
      return { ...base, width: Math.max(60, node.width), height: undefined };
    case "step":
      return { ...base, radius: Math.max(8, (a.radius ?? 20) * Math.max(Math.abs(sx), Math.abs(sy))) };
    default:
      return base;
  }
}

function EditableAnnotationNodeImpl({
  annotation: a,
  isSelected,
  onSelect,
  onChange,
  onInteraction,
  onInteractionStart,
  onInteractionEnd,
  onDoubleClick,
  sourceImage,
  sourceRect,
}: EditableAnnotationNodeProps) {
  const nodeRef = useRef<Konva.Group & Konva.Shape>(null);
  const trRef = useRef<Konva.Transformer>(null);
  const interacting = useRef(false);
  const live = useRef<{ width: number; height: number } | null>(null);
  const isLine = LINE_TYPES.has(a.type);

  const begin = useCallback(() => {
    if (interacting.current) return;
    interacting.current = true;
    onInteractionStart?.();
  }, [onInteractionStart]);

  const end = useCallback(() => {
    interacting.current = false;
    live.current = null;
    onInteractionEnd?.();
  }, [onInteractionEnd]);

  useEffect(() => {
    const node = nodeRef.current;
    if (!node || interacting.current) return;
    node.draggable(isSelected);
    const tr = trRef.current;
    if (isSelected && tr) {
      tr.nodes([node]);
      node.moveToTop();
      tr.moveToTop();
      tr.getLayer()?.batchDraw();
    }
  }, [isSelected, a]);

  useEffect(() => {
    if (!isSelected || interacting.current) return;
    trRef.current?.forceUpdate();
    trRef.current?.getLayer()?.batchDraw();
  }, [isSelected, a.x, a.y, a.width, a.height, a.radiusX, a.radiusY, a.radius, a.fontSize, a.tailX, a.tailY, a.rotation, a.points]);

  const isOwn = (e: Konva.KonvaEventObject<Event>) => e.target === nodeRef.current;

  const onPress = (e: Konva.KonvaEventObject<MouseEvent | TouchEvent>) => {
    e.cancelBubble = true;
    if (!isSelected) onSelect();
    const node = nodeRef.current;
    if (!node) return;
    node.draggable(true);
    node.moveToTop();
    trRef.current?.moveToTop();
  };

  const onDragEnd = (e: Konva.KonvaEventObject<DragEvent>) => {
    if (!isOwn(e)) return;
    const node = nodeRef.current!;
    if (!onChange) {
      end();
      return;
    }
    if (isLine) {
      const dx = node.x();
      const dy = node.y();
      node.position({ x: 0, y: 0 });
      onChange({ x: a.x + dx, y: a.y + dy, points: (a.points ?? []).map((v, i) => v + (i % 2 === 0 ? dx : dy)) });
    } else if (a.type === "rectangle" || a.type === "highlight" || a.type === "blur" || a.type === "pixelate") {
      onChange({ x: node.x(), y: node.y(), width: Math.abs(a.width ?? 0), height: Math.abs(a.height ?? 0) });
    } else if (a.type === "speech") {
      const dx = node.x() - a.x;
      const dy = node.y() - a.y;
      const change: Partial<Annotation> = { x: node.x(), y: node.y() };
      if (typeof a.tailX === "number") change.tailX = a.tailX + dx;
      if (typeof a.tailY === "number") change.tailY = a.tailY + dy;
      onChange(change);
    } else {
      onChange({ x: node.x(), y: node.y() });
    }
    end();
    onInteraction?.();
  };

  const onTransformStart = (e: Konva.KonvaEventObject<Event>) => {
    if (!isOwn(e)) return;
    begin();
    live.current = {
      width: Math.max(1, a.width ?? 260),
      height: Math.max(1, a.height ?? Math.max(1.4 * (a.fontSize ?? 20), 32)),
    };
  };

  const onTransform = (e: Konva.KonvaEventObject<Event>) => {
    if (!isOwn(e)) return;
    const node = nodeRef.current!;
    if (a.type === "text" || a.type === "textbox" || a.type === "speech") {
      const sx = abs1(node.scaleX());
      const sy = abs1(node.scaleY());
      if (a.type === "text") {
        node.width(Math.max(60, node.width() * sx));
      } else {
        const box = live.current ?? { width: Math.max(1, a.width ?? 260), height: Math.max(1, a.height ?? 32) };
        const next = { width: Math.max(60, box.width * sx), height: Math.max(24, box.height * sy) };
        live.current = next;
        const group = node as unknown as Konva.Group;
        if (a.type === "textbox") {
          group.findOne("Rect")?.size(next);
          group.findOne("Text")?.size(next);
        } else {
          group.findOne(".speech-bubble-text")?.size(next);
          const old = speechSize(a);
          const tip = speechTip(a, old.w, old.h);
          const px = (tip.x * next.width) / Math.max(1, a.width ?? 0);
          const py = (tip.y * next.height) / Math.max(1, a.height ?? 0);
          (group.findOne(".speech-bubble-shape") as Konva.Path | undefined)?.data(speechBubblePath(next.width, next.height, px, py));
        }
      }
      node.scale({ x: 1, y: 1 });
    }
    trRef.current?.forceUpdate();
    node.getLayer()?.batchDraw();
  };

  const onTransformEnd = (e: Konva.KonvaEventObject<Event>) => {
    if (!isOwn(e)) return;
    const node = nodeRef.current!;
    if (!onChange) {
      end();
      return;
    }
    if (isLine) {
      const t = node.getTransform().copy();
      const pts = a.points ?? [];
      const mapped: number[] = [];
      for (let i = 0; i + 1 < pts.length; i += 2) {
        const p = t.point({ x: pts[i], y: pts[i + 1] });
        mapped.push(p.x, p.y);
      }
      node.position({ x: 0, y: 0 });
      node.scale({ x: 1, y: 1 });
      node.rotation(0);
      onChange({ points: mapped, x: mapped[0], y: mapped[1] });
    } else {
      const sx = node.scaleX();
      const sy = node.scaleY();
      node.scale({ x: 1, y: 1 });
      onChange(
        transformChanges(a, { x: node.x(), y: node.y(), rotation: node.rotation(), sx, sy, width: node.width() }, live.current),
      );
    }
    end();
    onInteraction?.();
  };

  const common = {
    id: "annotation",
    name: "annotation",
    rotation: isLine ? 0 : (a.rotation ?? 0),
    draggable: isSelected,
    onMouseDown: onPress,
    onTouchStart: onPress,
    onDblClick: () => onDoubleClick?.(),
    onDblTap: () => onDoubleClick?.(),
    onDragStart: (e: Konva.KonvaEventObject<DragEvent>) => isOwn(e) && begin(),
    onDragMove: (e: Konva.KonvaEventObject<DragEvent>) => {
      if (!isOwn(e)) return;
      trRef.current?.forceUpdate();
      nodeRef.current?.getLayer()?.batchDraw();
    },
    onDragEnd,
    onTransformStart,
    onTransform,
    onTransformEnd,
  };

  const ref = nodeRef as never;
  const hit = Math.max(16, (a.strokeWidth ?? 0) + 10);
  let node: React.ReactNode = null;
  switch (a.type) {
    case "rectangle": {
      const b = normalizeBox(a);
      node = <Rect ref={ref} {...common} x={b.x} y={b.y} width={b.width} height={b.height} {...stroke(a)} fill={fillOrTransparent(a.fillColor)} />;
      break;
    }
    case "highlight": {
      const b = normalizeBox(a);
      node = <Rect ref={ref} {...common} x={b.x} y={b.y} width={b.width} height={b.height} fill={a.fillColor || HIGHLIGHT_FILL} opacity={0.3} />;
      break;
    }
    case "ellipse":
      node = (
        <Ellipse ref={ref} {...common} x={a.x} y={a.y} radiusX={a.radiusX ?? 0} radiusY={a.radiusY ?? 0} {...stroke(a)} fill={fillOrTransparent(a.fillColor)} />
      );
      break;
    case "arrow":
    case "line":
    case "freehand":
      if (!hasPoints(a, a.type === "freehand" ? 2 : 4)) return null;
      node = (
        <Group ref={ref} {...common} x={0} y={0}>
          {a.type === "arrow" ? (
            <Arrow points={a.points!} {...stroke(a)} fill={a.strokeColor} pointerLength={10} pointerWidth={10} hitStrokeWidth={hit} />
          ) : (
            <Line
              points={a.points!}
              {...stroke(a)}
              tension={a.type === "freehand" ? 0.5 : 0}
              lineCap="round"
              lineJoin="round"
              hitStrokeWidth={hit}
            />
          )}
        </Group>
      );
      break;
    case "text":
      node = (
        <Text
          ref={ref}
          {...common}
          x={a.x}
          y={a.y}
          width={Math.max(60, a.width ?? 260)}
          text={a.text ?? ""}
          {...textStyle(a, 20, "bold", 1.2, "left")}
          padding={2}
          wrap="word"
          verticalAlign="top"
        />
      );
      break;
    case "textbox": {
      const b = normalizeBox(a);
      node = (
        <Group ref={ref} {...common} x={b.x} y={b.y}>
          <TextboxBody a={a} box={b} listening={false} />
        </Group>
      );
      break;
    }
    case "speech": {
      const { w, h } = speechSize(a);
      const tip = speechTip(a, w, h);
      node = (
        <Group ref={ref} {...common} x={a.x} y={a.y}>
          <Path
            name="speech-bubble-shape"
            data={speechBubblePath(w, h, tip.x, tip.y)}
            fill={speechFill(a.fillColor)}
            stroke={a.strokeColor}
            strokeWidth={Math.max(1.5, a.strokeWidth ?? 0)}
            lineJoin="round"
            {...SPEECH_SHADOW}
          />
          <Text
            name="speech-bubble-text"
            width={w}
            height={h}
            text={a.text ?? ""}
            {...textStyle(a, 16, "bold", 1.25, "left")}
            verticalAlign="top"
            padding={12}
            wrap="word"
            listening={false}
          />
          {isSelected && (
            <Circle
              x={tip.x}
              y={tip.y}
              radius={6}
              fill="#ffffff"
              stroke={a.strokeColor}
              strokeWidth={2}
              draggable
              onMouseDown={(e) => (e.cancelBubble = true)}
              onTouchStart={(e) => (e.cancelBubble = true)}
              onDragStart={(e) => {
                e.cancelBubble = true;
                begin();
              }}
              onDragMove={(e) => {
                e.cancelBubble = true;
                onChange?.({ tailX: a.x + e.target.x(), tailY: a.y + e.target.y() });
                onInteraction?.();
              }}
              onDragEnd={(e) => {
                e.cancelBubble = true;
                onChange?.({ tailX: a.x + e.target.x(), tailY: a.y + e.target.y() });
                end();
                onInteraction?.();
              }}
            />
          )}
        </Group>
      );
      break;
    }
    case "step": {
      const off = stepTextOffset(a.stepNumber);
      node = (
        <Group ref={ref} {...common} x={a.x} y={a.y}>
          <Circle radius={a.radius ?? 20} fill={a.strokeColor} stroke={a.strokeColor} strokeWidth={2} />
          <Text
            x={off.x}
            y={off.y}
            text={String(a.stepNumber ?? 1)}
            fontSize={16}
            fontFamily={a.fontFamily ?? DEFAULT_FONT_FAMILY}
            fill="#ffffff"
            fontStyle="bold"
            listening={false}
          />
        </Group>
      );
      break;
    }
    case "blur":
    case "pixelate":
      node = (
        <RedactionRegion
          annotation={a}
          mode={a.type}
          sourceImage={sourceImage}
          sourceRect={sourceRect}
          showOutline={isSelected}
          nodeRef={ref}
          commonProps={common}
        />
      );
      break;
    default:
      return null;
  }

  return (
    <>
      {node}
      {isSelected && <Transformer ref={trRef} {...TRANSFORMER_STYLE} rotateEnabled={!isLine} boundBoxFunc={boundBox} />}
    </>
  );
}

export const EditableAnnotationNode = memo(EditableAnnotationNodeImpl);
