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
import type { EditorTool } from "../model";

export interface ToolEntry {
  tool: EditorTool;
  label: string;
  icon: LucideIcon;
}

export const TOOL_GROUPS: readonly (readonly ToolEntry[])[] = [
  [
    { tool: "select", label: "Select", icon: MousePointer2 },
    { tool: "hand", label: "Hand", icon: Hand },
  ],
  [
    { tool: "arrow", label: "Arrow", icon: MoveRight },
    { tool: "rectangle", label: "Rectangle", icon: RectangleHorizontal },
    { tool: "ellipse", label: "Ellipse", icon: Circle },
    { tool: "line", label: "Line", icon: Minus },
  ],
  [
    { tool: "freehand", label: "Freehand", icon: Pencil },
    { tool: "text", label: "Text", icon: Type },
    { tool: "textbox", label: "Text Box", icon: Square },
    { tool: "speech", label: "Speech Bubble", icon: MessageSquare },
  ],
  [
    { tool: "blur", label: "Blur", icon: Droplets },
    { tool: "pixelate", label: "Pixelate", icon: Grid3x3 },
    { tool: "highlight", label: "Highlight", icon: Highlighter },
  ],
];

export const OVERFLOW_TOOLS: readonly ToolEntry[] = [
  { tool: "step", label: "Step #", icon: Hash },
  { tool: "crop", label: "Crop", icon: Crop },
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
