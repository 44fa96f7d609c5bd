// Keyboard vocabulary of the annotation editor: predicates, labels and the one-letter tool keys.
// Pure: no React, no Konva.

export type ToolName =
  | 'select'
  | 'hand'
  | 'arrow'
  | 'rectangle'
  | 'ellipse'
  | 'line'
  | 'freehand'
  | 'text'
  | 'textbox'
  | 'speech'
  | 'blur'
  | 'pixelate'
  | 'highlight'
  | 'step'
  | 'crop';

export interface KeyLike {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
  altKey?: boolean;
}

export interface ToolShortcut {
  tool: ToolName;
  key: string;
  label: string;
  name: string;
}

export const TOOL_SHORTCUTS: readonly ToolShortcut[] = [
  { tool: 'select', key: 'v', label: 'V', name: 'Select' },
  { tool: 'hand', key: 'h', label: 'H', name: 'Hand / pan' },
  { tool: 'arrow', key: 'a', label: 'A', name: 'Arrow' },
  { tool: 'rectangle', key: 'r', label: 'R', name: 'Rectangle' },
  { tool: 'ellipse', key: 'e', label: 'E', name: 'Ellipse' },
  { tool: 'line', key: 'l', label: 'L', name: 'Line' },
  { tool: 'freehand', key: 'f', label: 'F', name: 'Freehand' },
  { tool: 'text', key: 't', label: 'T', name: 'Text' },
  { tool: 'textbox', key: 'x', label: 'X', name: 'Text box' },
  { tool: 'speech', key: 's', label: 'S', name: 'Speech bubble' },
  { tool: 'blur', key: 'b', label: 'B', name: 'Blur' },
  { tool: 'pixelate', key: 'p', label: 'P', name: 'Pixelate' },
  { tool: 'highlight', key: 'i', label: 'I', name: 'Highlight' },
  { tool: 'step', key: 'n', label: 'N', name: 'Step number' },
  { tool: 'crop', key: 'c', label: 'C', name: 'Crop' },
];

export const TOOL_FOR_KEY: ReadonlyMap<string, ToolName> = new Map(TOOL_SHORTCUTS.map((s) => [s.key, s.tool]));
export const TOOL_KEY_LABELS: ReadonlyMap<string, string> = new Map(TOOL_SHORTCUTS.map((s) => [s.tool, s.label]));

const lower = (e: KeyLike) => (typeof e.key === 'string' ? e.key.toLowerCase() : '');

export function hasCommandModifier(e: KeyLike): boolean {
  return !!(e.ctrlKey || e.metaKey);
}

export function isCopyShortcut(e: KeyLike): boolean {
  return hasCommandModifier(e) && !e.altKey && lower(e) === 'c';
}

export function isSaveShortcut(e: KeyLike): boolean {
  return hasCommandModifier(e) && !e.altKey && lower(e) === 's';
}

export function isUndoShortcut(e: KeyLike): boolean {
  return hasCommandModifier(e) && !e.shiftKey && !e.altKey && lower(e) === 'z';
}

export function isRedoShortcut(e: KeyLike): boolean {
  if (!hasCommandModifier(e) || e.altKey) return false;
  const k = lower(e);
  return (e.shiftKey && k === 'z') || k === 'y';
}

export function isEditableTarget(target: unknown): boolean {
  if (!target || typeof target !== 'object') return false;
  const el = target as { tagName?: unknown; isContentEditable?: unknown };
  if (typeof el.tagName !== 'string') return false;
  const tag = el.tagName.toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable === true;
}

export function toolForKeyEvent(e: KeyLike, allowed?: readonly string[]): ToolName | undefined {
  if (e.ctrlKey || e.metaKey || e.altKey) return undefined;
  const tool = TOOL_FOR_KEY.get(lower(e));
  if (!tool) return undefined;
  if (allowed && !allowed.includes(tool)) return undefined;
  return tool;
}

export function toolKeyLabel(tool: string): string | undefined {
  return TOOL_KEY_LABELS.get(tool);
}

export function modifierKeyLabel(): string {
  return 'Ctrl';
}

export const copyShortcutLabel = () => `${modifierKeyLabel()}+C`;
export const saveShortcutLabel = () => `${modifierKeyLabel()}+S`;
export const undoShortcutLabel = () => `${modifierKeyLabel()}+Z`;
export const redoShortcutLabel = () => `${modifierKeyLabel()}+Shift+Z`;

export function withShortcutHint(label: string, shortcut: string): string {
  return `${label} (${shortcut})`;
}
