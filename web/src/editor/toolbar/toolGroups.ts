import {
  Circle,
  Crop,
  Droplets,
  Grid3x3,
  Hand,
  Hash,
  Highlighter,
  MessageSquare,
  Minus,
  MousePointer2,
  MoveRight,
  Pencil,
  RectangleHorizontal,
  Square,
  Type,
  type LucideIcon,
} from "lucide-react";
import type { EditorTool } from "../../model";

export interface ToolEntry {
  tool: EditorTool;
  label: string;
  icon: LucideIcon;
}

/** One icon a tool, wherever a toolbar offers it. */
export const TOOL_ICONS = {
  select: MousePointer2,
  hand: Hand,
  arrow: MoveRight,
  rectangle: RectangleHorizontal,
  ellipse: Circle,
  line: Minus,
  freehand: Pencil,
  text: Type,
  textbox: Square,
  speech: MessageSquare,
  blur: Droplets,
  pixelate: Grid3x3,
  highlight: Highlighter,
  step: Hash,
  crop: Crop,
} as const satisfies Partial<Record<EditorTool, LucideIcon>>;

export const TOOL_GROUPS: readonly (readonly ToolEntry[])[] = [
  [
    { tool: "select", label: "Select", icon: TOOL_ICONS.select },
    { tool: "hand", label: "Hand", icon: TOOL_ICONS.hand },
  ],
  [
    { tool: "arrow", label: "Arrow", icon: TOOL_ICONS.arrow },
    { tool: "rectangle", label: "Rectangle", icon: TOOL_ICONS.rectangle },
    { tool: "ellipse", label: "Ellipse", icon: TOOL_ICONS.ellipse },
    { tool: "line", label: "Line", icon: TOOL_ICONS.line },
  ],
  [
    { tool: "freehand", label: "Freehand", icon: TOOL_ICONS.freehand },
    { tool: "text", label: "Text", icon: TOOL_ICONS.text },
    { tool: "textbox", label: "Text Box", icon: TOOL_ICONS.textbox },
    { tool: "speech", label: "Speech Bubble", icon: TOOL_ICONS.speech },
  ],
  [
    { tool: "blur", label: "Blur", icon: TOOL_ICONS.blur },
    { tool: "pixelate", label: "Pixelate", icon: TOOL_ICONS.pixelate },
    { tool: "highlight", label: "Highlight", icon: TOOL_ICONS.highlight },
  ],
];

export const OVERFLOW_TOOLS: readonly ToolEntry[] = [
  { tool: "step", label: "Step #", icon: TOOL_ICONS.step },
  { tool: "crop", label: "Crop", icon: TOOL_ICONS.crop },
];

export const STROKE_WEIGHTS = [1, 2, 3, 5, 8] as const;
export const TYPE_SIZES = [12, 16, 20, 24, 32, 48] as const;
export const LINE_STYLE_OPTIONS = [
  { value: "solid", label: "Solid" },
  { value: "dashed", label: "Dashed" },
  { value: "dotted", label: "Dotted" },
] as const;
export const TOOLBAR_SIDE_ALLOWANCE = 64;

/** Text and text box size their type; every other tool, speech included, sets the stroke. */
export function styleControlFor(tool: EditorTool): "none" | "type" | "stroke" {
  if (tool === "hand") return "none";
  return tool === "text" || tool === "textbox" ? "type" : "stroke";
}

/** The row's scale; null when the change is too small to apply. */
export function fitScale(available: number, content: number, current: number): number | null {
  const next = available <= 0 || content <= 0 ? 1 : Math.min(1, available / content);
  return Math.abs(next - current) > 0.01 ? next : null;
}
