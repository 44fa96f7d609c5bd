import { Arrow, Circle, Ellipse, Group, Line, Path, Rect, Text } from "react-konva";
import { DEFAULT_FONT_FAMILY, type Annotation } from "../../model";
import { normalizeBox, speechBubblePath, speechTip, SPEECH_MIN_HEIGHT, SPEECH_MIN_WIDTH, stepTextOffset, type Box } from "./geometry";
import { RedactionRegion, type SourceImage } from "./RedactionRegion";

export const HIGHLIGHT_FILL = "#eab308";
export const SPEECH_SHADOW = { shadowColor: "rgba(16, 24, 40, 0.12)", shadowBlur: 8, shadowOffsetY: 2 };

export const fillOrTransparent = (c?: string) => (c ? c : "transparent");
export const boxFill = (c?: string) => (c ? c : "#ffffff");
export const speechFill = (c?: string) => (!c || c === "transparent" ? "#ffffff" : c);

export function stroke(a: Annotation) {
  return { stroke: a.strokeColor, strokeWidth: a.strokeWidth, dash: a.dash };
}

export function textStyle(a: Annotation, size: number, style: string, lineHeight: number, align: string) {
  return {
    fontSize: a.fontSize ?? size,
    fontFamily: a.fontFamily ?? DEFAULT_FONT_FAMILY,
    fill: a.strokeColor,
    fontStyle: a.fontStyle ?? style,
    textDecoration: a.textDecoration ?? "",
    lineHeight: a.textLineHeight ?? lineHeight,
    align: a.textAlign ?? align,
  };
}

export const hasPoints = (a: Annotation, n: number) => Array.isArray(a.points) && a.points.length >= n;

export function speechSize(a: Annotation) {
  return { w: Math.max(SPEECH_MIN_WIDTH, a.width ?? 0), h: Math.max(SPEECH_MIN_HEIGHT, a.height ?? 0) };
}

export interface ReadOnlyAnnotationsProps {
  annotations?: Annotation[] | null;
  sourceImage?: SourceImage | null;
  sourceRect?: Box | null;
}

/** A text box's frame and centred text, at the box's own origin. */
export function TextboxBody({ a, box, listening }: { a: Annotation; box: Box; listening?: boolean }) {
  return (
    <>
      <Rect width={box.width} height={box.height} fill={boxFill(a.fillColor)} stroke={a.strokeColor} strokeWidth={a.strokeWidth} cornerRadius={4} />
      <Text
        width={box.width}
        height={box.height}
        text={a.text ?? ""}
        {...textStyle(a, 16, "bold", 1.25, "center")}
        verticalAlign="middle"
        padding={8}
        wrap="word"
        {...(listening === undefined ? {} : { listening })}
      />
    </>
  );
}

function ReadOnlyAnnotation({ a, sourceImage, sourceRect }: { a: Annotation; sourceImage?: SourceImage | null; sourceRect?: Box | null }) {
  const rotation = a.rotation ?? 0;
  switch (a.type) {
    case "rectangle": {
      const b = normalizeBox(a);
      return <Rect x={b.x} y={b.y} width={b.width} height={b.height} rotation={rotation} {...stroke(a)} fill={fillOrTransparent(a.fillColor)} />;
    }
    case "arrow":
      if (!hasPoints(a, 4)) return null;
      return <Arrow points={a.points!} {...stroke(a)} fill={a.strokeColor} pointerLength={10} pointerWidth={10} />;
    case "line":
      if (!hasPoints(a, 4)) return null;
      return <Line points={a.points!} {...stroke(a)} lineCap="round" lineJoin="round" />;
    case "ellipse":
      return (
        <Ellipse x={a.x} y={a.y} radiusX={a.radiusX ?? 0} radiusY={a.radiusY ?? 0} rotation={rotation} {...stroke(a)} fill={fillOrTransparent(a.fillColor)} />
      );
    case "freehand":
      if (!hasPoints(a, 2)) return null;
      return <Line points={a.points!} {...stroke(a)} tension={0.5} lineCap="round" lineJoin="round" />;
    case "text":
      return (
        <Text
          x={a.x}
          y={a.y}
          rotation={rotation}
          width={Math.max(60, a.width ?? 260)}
          text={a.text ?? ""}
          {...textStyle(a, 20, "bold", 1.2, "left")}
          padding={2}
          wrap="word"
          verticalAlign="top"
        />
      );
    case "textbox": {
      const b = normalizeBox(a);
      return (
        <Group x={b.x} y={b.y} rotation={rotation}>
          <TextboxBody a={a} box={b} />
        </Group>
      );
    }
    case "speech": {
      const { w, h } = speechSize(a);
      const tip = speechTip(a, w, h);
      return (
        <Group x={a.x} y={a.y} rotation={rotation}>
          <Path
            data={speechBubblePath(w, h, tip.x, tip.y)}
            fill={speechFill(a.fillColor)}
            stroke={a.strokeColor}
            strokeWidth={Math.max(1.5, a.strokeWidth ?? 0)}
            lineJoin="round"
            {...SPEECH_SHADOW}
          />
          <Text width={w} height={h} text={a.text ?? ""} {...textStyle(a, 16, "bold", 1.25, "left")} verticalAlign="top" padding={12} wrap="word" />
        </Group>
      );
    }
    case "highlight": {
      const b = normalizeBox(a);
      return <Rect x={b.x} y={b.y} width={b.width} height={b.height} rotation={rotation} fill={a.fillColor || HIGHLIGHT_FILL} opacity={0.3} />;
    }
    case "step": {
      const off = stepTextOffset(a.stepNumber);
      return (
        <Group>
          <Circle x={a.x} y={a.y} radius={a.radius ?? 20} fill={a.strokeColor} stroke={a.strokeColor} strokeWidth={2} />
          <Text
            x={a.x + off.x}
            y={a.y + off.y}
            text={String(a.stepNumber ?? 1)}
            fontSize={16}
            fontFamily={a.fontFamily ?? DEFAULT_FONT_FAMILY}
            fill="#ffffff"
            fontStyle="bold"
          />
        </Group>
      );
    }
    case "blur":
    case "pixelate":
      return <RedactionRegion annotation={a} mode={a.type} sourceImage={sourceImage} sourceRect={sourceRect} showOutline />;
    default:
      return null;
  }
}

export function ReadOnlyAnnotations({ annotations, sourceImage, sourceRect }: ReadOnlyAnnotationsProps) {
  if (!annotations || annotations.length === 0) return null;
  return (
    <>
      {annotations.map((a) => (
        <ReadOnlyAnnotation key={a.id} a={a} sourceImage={sourceImage} sourceRect={sourceRect} />
      ))}
    </>
  );
}
