// Where the text editor popover sits in the window.

export const POPOVER_WIDTH = 520;
export const POPOVER_EDGE = 12;
export const POPOVER_RIGHT_ROOM = 540;
export const POPOVER_BOTTOM_ROOM = 280;

export interface PopoverPlacement {
  left: number;
  top: number;
  width: number;
}

/** `height` is the popover's measured height once shown, so all of it stays inside the window. */
export function popoverPlacement(
  position: { x: number; y: number },
  viewport: { width: number; height: number },
  height = 0,
): PopoverPlacement {
  const bottomRoom = Math.max(POPOVER_BOTTOM_ROOM, height + POPOVER_EDGE);
  return {
    left: Math.min(Math.max(POPOVER_EDGE, position.x), Math.max(POPOVER_EDGE, viewport.width - POPOVER_RIGHT_ROOM)),
    top: Math.min(Math.max(POPOVER_EDGE, position.y), Math.max(POPOVER_EDGE, viewport.height - bottomRoom)),
    width: Math.min(POPOVER_WIDTH, viewport.width - 2 * POPOVER_EDGE),
  };
}

/** "Inter, sans-serif" → "Inter"; "\"Helvetica Neue\", Arial" → "Helvetica Neue". */
export function fontFamilyLabel(family: string): string {
  return family.split(',')[0].replace(/"/g, '').trim();
}

export function lineHeightLabel(value: number): string {
  return `${value.toFixed(1)} LH`;
}
