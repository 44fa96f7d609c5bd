import { describe, expect, it } from "vitest";
import {
  isCopyShortcut,
  isEditableTarget,
  isRedoShortcut,
  isSaveShortcut,
  isUndoShortcut,
  redoShortcutLabel,
  toolForKeyEvent,
  toolKeyLabel,
  undoShortcutLabel,
  withShortcutHint,
  type KeyLike,
} from "./shortcuts";

const k = (combo: string): KeyLike => {
  const parts = combo.split("+");
  const key = parts.pop()!;
  return {
    key,
    ctrlKey: parts.includes("Ctrl"),
    metaKey: parts.includes("Meta"),
    shiftKey: parts.includes("Shift"),
    altKey: parts.includes("Alt"),
  };
};

describe("editor key combinations", () => {
  it.each([
    // combo, copy, save, undo, redo
    ["Ctrl+c", true, false, false, false],
    ["Ctrl+Shift+C", true, false, false, false],
    ["Ctrl+Alt+c", false, false, false, false],
    ["Ctrl+s", false, true, false, false],
    ["Ctrl+Shift+S", false, true, false, false],
    ["Ctrl+Alt+s", false, false, false, false],
    ["Ctrl+z", false, false, true, false],
    ["Meta+z", false, false, true, false],
    ["Ctrl+Z", false, false, true, false],
    ["Ctrl+Shift+Z", false, false, false, true],
    ["Ctrl+y", false, false, false, true],
    ["Ctrl+Shift+Y", false, false, false, true],
    ["Ctrl+Alt+z", false, false, false, false],
    ["Ctrl+Alt+y", false, false, false, false],
    ["c", false, false, false, false],
    ["Shift+z", false, false, false, false],
  ])("%s", (combo, copy, save, undo, redo) => {
    const e = k(combo);
    expect([isCopyShortcut(e), isSaveShortcut(e), isUndoShortcut(e), isRedoShortcut(e)]).toEqual([copy, save, undo, redo]);
  });
});

describe("tool keys", () => {
  it.each([
    ["r", "rectangle"],
    ["Shift+R", "rectangle"],
    ["R", "rectangle"],
    ["c", "crop"],
    ["s", "speech"],
    ["n", "step"],
    ["i", "highlight"],
    ["x", "textbox"],
    ["Ctrl+r", undefined],
    ["Alt+r", undefined],
    ["Meta+r", undefined],
    ["q", undefined],
    ["Escape", undefined],
  ])("%s gives %s", (combo, tool) => {
    expect(toolForKeyEvent(k(combo))).toBe(tool);
  });

  it("honours an allowed list", () => {
    expect(toolForKeyEvent(k("c"), ["arrow", "rectangle"])).toBeUndefined();
    expect(toolForKeyEvent(k("r"), ["arrow", "rectangle"])).toBe("rectangle");
  });

  it("labels tools and combinations", () => {
    expect(toolKeyLabel("speech")).toBe("S");
    expect(toolKeyLabel("nothing")).toBeUndefined();
    expect(withShortcutHint("Undo", undoShortcutLabel())).toBe("Undo (Ctrl+Z)");
    expect(redoShortcutLabel()).toBe("Ctrl+Shift+Z");
  });
});

describe("editable targets", () => {
  it("are form fields and content-editable elements, not the canvas", () => {
    const make = (tag: string) => document.createElement(tag);
    const editable = make("div");
    editable.contentEditable = "true";
    // happy-dom may not derive isContentEditable from the attribute.
    Object.defineProperty(editable, "isContentEditable", { value: true });
    expect(isEditableTarget(make("textarea"))).toBe(true);
    expect(isEditableTarget(make("input"))).toBe(true);
    expect(isEditableTarget(make("select"))).toBe(true);
    expect(isEditableTarget(editable)).toBe(true);
    expect(isEditableTarget(make("canvas"))).toBe(false);
    expect(isEditableTarget(window)).toBe(false);
    expect(isEditableTarget(null)).toBe(false);
  });
});
