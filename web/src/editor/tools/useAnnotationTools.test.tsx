import { act, cleanup, render } from "@testing-library/react";
import type Konva from "konva";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppProvider, useApp, type AppValue, type StoreDeps } from "../../store";
import type { Annotation } from "../../model";
import { useAnnotationTools, type AnnotationTools } from "./useAnnotationTools";

const storeDeps: StoreDeps = {
  loadScreenshotLibrary: async () => [],
  persistScreenshotLibrary: async () => [],
  deleteLibraryImage: async () => {},
  revokeScreenshotUrls: () => {},
  profile: { getLibrarySyncDelayMs: () => 120 } as unknown as StoreDeps["profile"],
};

const stageNode = { id: () => "", name: () => "", getParent: () => null, getClassName: () => "Stage" };
const container = document.createElement("div");
document.body.appendChild(container);
const fakeStage = {
  container: () => container,
  scaleX: () => 1,
  scaleY: () => 1,
  x: () => 0,
  y: () => 0,
  getRelativePointerPosition: () => null,
} as unknown as Konva.Stage;

interface Harness {
  app: AppValue;
  tools: AnnotationTools;
}

function setup(opts: { isActiveView?: boolean } = {}) {
  const h = {} as Harness;
  function Inner() {
    const app = useApp();
    const tools = useAnnotationTools({
      ...app,
      activeScreenshot: app.activeScreenshot,
      image: null,
      getImageDimensions: () => ({ x: 0, y: 0, width: 100, height: 100 }),
      stageRef: { current: fakeStage },
      isActiveView: opts.isActiveView,
    });
    h.app = app;
    h.tools = tools;
    return null;
  }
  render(
    <AppProvider deps={storeDeps}>
      <Inner />
    </AppProvider>,
  );
  act(() => {
    h.app.addScreenshot({ id: "s1", name: "Shot", dataUrl: "", timestamp: 0, width: 100, height: 100 });
  });
  return h;
}

const ev = (x: number, y: number, target: unknown = stageNode) =>
  ({ evt: { clientX: x, clientY: y, button: 0, buttons: 1 }, target }) as never;

function drag(h: Harness, from: [number, number], to: [number, number]) {
  act(() => h.tools.handleMouseDown(ev(...from)));
  act(() => h.tools.handleMouseMove(ev(...to)));
  act(() => h.tools.handleMouseUp(ev(...to)));
}

function key(key: string, target: EventTarget = document.body, init: KeyboardEventInit = {}) {
  const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
  act(() => {
    target.dispatchEvent(e);
  });
  return e;
}

beforeEach(() => {
  vi.spyOn(window, "requestAnimationFrame").mockImplementation(() => 0);
});
afterEach(() => {
  cleanup();
  document.body.querySelectorAll("textarea").forEach((t) => t.remove());
});

describe("drawing", () => {
  it("a 9 x 9 drag is added and selected, an 8 x 20 drag is dropped", () => {
    const h = setup();
    act(() => h.app.setActiveTool("rectangle"));
    drag(h, [10, 10], [19, 19]);
    expect(h.app.annotations).toHaveLength(1);
    expect(h.tools.selectedAnnotation?.id).toBe(h.app.annotations[0].id);
    drag(h, [40, 40], [48, 60]);
    expect(h.app.annotations).toHaveLength(1);
    expect(h.tools.currentAnnotation).toBeNull();
    expect(h.app.activeTool).toBe("rectangle");
  });

  it("a gesture ends on a release outside the stage, taking the outside point", () => {
    const h = setup();
    act(() => h.app.setActiveTool("rectangle"));
    act(() => h.tools.handleMouseDown(ev(10, 10)));
    const outside = document.createElement("div");
    document.body.appendChild(outside);
    act(() => {
      outside.dispatchEvent(new MouseEvent("mousemove", { clientX: 60, clientY: 70, buttons: 1, bubbles: true }));
      outside.dispatchEvent(new MouseEvent("mouseup", { clientX: 80, clientY: 90, bubbles: true }));
    });
    expect(h.tools.currentAnnotation).toBeNull();
    expect(h.app.annotations).toHaveLength(1);
    expect(h.app.annotations[0]).toMatchObject({ x: 10, y: 10, width: 70, height: 80 });
    // Later moves over the stage draw nothing.
    act(() => h.tools.handleMouseMove(ev(95, 95)));
    expect(h.tools.currentAnnotation).toBeNull();
  });

  it("a move outside the stage with no button held ends the gesture", () => {
    const h = setup();
    act(() => h.app.setActiveTool("arrow"));
    act(() => h.tools.handleMouseDown(ev(0, 0)));
    act(() => h.tools.handleMouseMove(ev(30, 40)));
    act(() => {
      document.body.dispatchEvent(new MouseEvent("mousemove", { clientX: 50, clientY: 50, buttons: 0, bubbles: true }));
    });
    expect(h.tools.currentAnnotation).toBeNull();
    expect(h.app.annotations[0]?.points).toEqual([0, 0, 30, 40]);
  });

  it("a press on an annotation node starts nothing", () => {
    const h = setup();
    act(() => h.app.setActiveTool("arrow"));
    const annotationNode = { id: () => "annotation", name: () => "annotation", getParent: () => null, getClassName: () => "Rect" };
    act(() => h.tools.handleMouseDown(ev(5, 5, annotationNode)));
    expect(h.tools.currentAnnotation).toBeNull();
  });

  it("new annotations take the store's style, a dash for dashed lines, the highlight's yellow", () => {
    const h = setup();
    act(() => {
      h.app.setLineStyle("dashed");
      h.app.setActiveTool("highlight");
    });
    drag(h, [0, 0], [20, 20]);
    expect(h.app.annotations[0]).toMatchObject({ type: "highlight", fillColor: "#eab308", dash: [10, 5], strokeWidth: 3, strokeColor: "#ef4444" });
    expect(h.app.annotations[0].rotation).toBeUndefined();
  });
});

describe("step numbers", () => {
  it("count up per click and resume at the highest number plus one after a switch", () => {
    const h = setup();
    act(() => h.app.setActiveTool("step"));
    act(() => h.tools.handleMouseDown(ev(10, 10)));
    act(() => h.tools.handleMouseDown(ev(50, 50)));
    expect(h.app.annotations.map((a) => a.stepNumber)).toEqual([1, 2]);
    expect(h.app.annotations[0]).toMatchObject({ radius: 20, x: 10, y: 10 });

    const step5: Annotation = { id: "k", type: "step", x: 1, y: 1, strokeColor: "#000000", strokeWidth: 3, fillColor: "transparent", stepNumber: 5, radius: 20 };
    act(() => h.app.addScreenshot({ id: "s2", name: "Other", dataUrl: "", timestamp: 1, width: 10, height: 10, annotations: [step5] }));
    const first = h.app.screenshots.find((s) => s.id === "s1")!;
    act(() => h.app.setActiveScreenshot(h.app.screenshots.find((s) => s.id === "s2")!));
    act(() => h.tools.handleMouseDown(ev(5, 5)));
    expect(h.app.annotations.map((a) => a.stepNumber)).toEqual([5, 6]);
    act(() => h.app.setActiveScreenshot(first));
    act(() => h.tools.handleMouseDown(ev(5, 5)));
    expect(h.app.annotations.map((a) => a.stepNumber)).toEqual([1, 2, 3]);
  });
});

describe("text editing", () => {
  it("applies trimmed-end text at the press point; blank text keeps the editor open", () => {
    const h = setup();
    act(() => h.app.setActiveTool("text"));
    act(() => h.tools.handleMouseDown(ev(30, 40)));
    expect(h.tools.textEditor.showTextInput).toBe(true);
    expect(h.tools.textEditor.pendingTextScreenPosition).toEqual({ x: 30, y: 40 });
    expect(h.tools.textEditor.pendingBold).toBe(true);
    expect(h.tools.textEditor.pendingLineHeight).toBe(1.25);
    act(() => h.tools.textEditor.setTextDraft("   \n "));
    act(() => h.tools.textEditor.handleTextSubmit());
    expect(h.tools.textEditor.showTextInput).toBe(true);
    expect(h.app.annotations).toHaveLength(0);
    act(() => h.tools.textEditor.setTextDraft("  hello  \n"));
    act(() => h.tools.textEditor.handleTextSubmit());
    expect(h.tools.textEditor.showTextInput).toBe(false);
    expect(h.app.annotations[0]).toMatchObject({ type: "text", x: 30, y: 40, text: "  hello", width: 280, fontStyle: "bold", textLineHeight: 1.25, textAlign: "left" });
    expect(h.app.annotations[0].dash).toBeUndefined();
  });

  it("a text box dragged right to left becomes 150 x 100 at its top-left corner, centred text", () => {
    const h = setup();
    act(() => h.app.setActiveTool("textbox"));
    drag(h, [250, 200], [100, 100]);
    expect(h.tools.textEditor.showTextInput).toBe(true);
    expect(h.tools.textEditor.pendingTextAlign).toBe("center");
    expect(h.tools.currentAnnotation).toMatchObject({ x: 100, y: 100, width: 150, height: 100 });
    act(() => h.tools.textEditor.setTextDraft("box"));
    act(() => h.tools.textEditor.handleTextSubmit());
    expect(h.app.annotations[0]).toMatchObject({ type: "textbox", x: 100, y: 100, width: 150, height: 100, text: "box" });
  });

  it("a double click edits an existing text in place and picks the select tool", () => {
    const h = setup();
    act(() => h.app.setActiveTool("text"));
    act(() => h.tools.handleMouseDown(ev(30, 40)));
    act(() => h.tools.textEditor.setTextDraft("one"));
    act(() => h.tools.textEditor.setPendingItalic(true));
    act(() => h.tools.textEditor.handleTextSubmit());
    const a = h.app.annotations[0];
    expect(a.fontStyle).toBe("bold italic");
    act(() => h.app.setActiveTool("arrow"));
    act(() => h.tools.selectableProps(a, false).onDoubleClick?.());
    expect(h.app.activeTool).toBe("select");
    expect(h.tools.textEditor).toMatchObject({ showTextInput: true, textDraft: "one", pendingItalic: true, pendingBold: true });
    act(() => h.tools.textEditor.setTextDraft("two"));
    act(() => h.tools.textEditor.handleTextSubmit());
    expect(h.app.annotations).toHaveLength(1);
    expect(h.app.annotations[0]).toMatchObject({ id: a.id, text: "two", x: 30, y: 40 });
    expect(h.tools.selectedAnnotation?.id).toBe(a.id);
  });

  it("cancelling a new speech bubble leaves nothing", () => {
    const h = setup();
    act(() => h.app.setActiveTool("speech"));
    drag(h, [100, 100], [300, 200]);
    expect(h.tools.currentAnnotation).toMatchObject({ tailX: 170, tailY: 240 });
    act(() => h.tools.textEditor.closeTextInput());
    expect(h.tools.currentAnnotation).toBeNull();
    expect(h.app.annotations).toHaveLength(0);
  });
});

describe("keys", () => {
  function withSelectedRect(opts?: { isActiveView?: boolean }) {
    const h = setup(opts);
    act(() => h.app.setActiveTool("rectangle"));
    drag(h, [10, 10], [40, 40]);
    expect(h.tools.selectedAnnotation).not.toBeNull();
    return h;
  }

  it("Backspace typed into a text area edits text only; on the canvas it deletes the selection", () => {
    const h = withSelectedRect();
    const ta = document.createElement("textarea");
    document.body.appendChild(ta);
    const typed = key("Backspace", ta);
    expect(typed.defaultPrevented).toBe(false);
    expect(h.app.annotations).toHaveLength(1);
    key("r", ta);
    expect(h.app.activeTool).toBe("rectangle");
    const pressed = key("Backspace");
    expect(pressed.defaultPrevented).toBe(true);
    expect(h.app.annotations).toHaveLength(0);
    expect(h.tools.selectedAnnotation).toBeNull();
  });

  it("do nothing while another view shows", () => {
    const h = withSelectedRect({ isActiveView: false });
    key("Delete");
    key("e");
    expect(h.app.annotations).toHaveLength(1);
    expect(h.app.activeTool).toBe("rectangle");
  });

  it("a tool key that reaches the page before the drawn shape's release keeps the shape, then picks the tool", async () => {
    const h = setup();
    act(() => h.app.setActiveTool("arrow"));
    act(() => h.tools.handleMouseDown(ev(10, 10)));
    key("r");
    expect(h.app.activeTool).toBe("arrow");
    act(() => h.tools.handleMouseMove(ev(60, 50)));
    act(() => h.tools.handleMouseUp(ev(60, 50)));
    await act(async () => {});
    expect(h.app.annotations.map((a) => a.type)).toEqual(["arrow"]);
    expect(h.app.activeTool).toBe("rectangle");
    drag(h, [20, 20], [70, 70]);
    expect(h.app.annotations.map((a) => a.type)).toEqual(["arrow", "rectangle"]);
  });

  it("letters pick tools, Escape picks select, crop keeps the selection", () => {
    const h = withSelectedRect();
    expect(key("E", document.body, { shiftKey: true }).defaultPrevented).toBe(true);
    expect(h.app.activeTool).toBe("ellipse");
    expect(key("e", document.body, { ctrlKey: true }).defaultPrevented).toBe(false);
    key("v");
    const sel = h.app.annotations[0].id;
    act(() => h.tools.selectableProps(h.app.annotations[0], false));
    act(() => h.tools.selectableProps(h.app.annotations[0], false).onSelect());
    expect(h.tools.selectedAnnotation?.id).toBe(sel);
    key("c");
    expect(h.app.activeTool).toBe("crop");
    expect(h.tools.selectedAnnotation?.id).toBe(sel);
    act(() => h.tools.handleMouseDown(ev(80, 80)));
    expect(h.app.annotations).toHaveLength(1);
    expect(key("Escape").defaultPrevented).toBe(false);
    expect(h.app.activeTool).toBe("select");
  });
});

describe("gestures on a node", () => {
  it("a speech tail drag is one history step, shown live while it runs", async () => {
    const h = setup();
    act(() => h.app.setActiveTool("speech"));
    drag(h, [100, 100], [300, 200]);
    act(() => h.tools.textEditor.setTextDraft("hi"));
    act(() => h.tools.textEditor.handleTextSubmit());
    const id = h.app.annotations[0].id;
    const node = () => h.tools.selectableProps(h.app.annotations[0], true);
    act(() => node().onInteractionStart?.());
    for (const x of [150, 160, 170]) {
      act(() => {
        node().onChange?.({ tailX: x, tailY: 260 });
        node().onInteraction?.();
      });
      expect(node().annotation.tailX).toBe(x);
    }
    // Nothing is stored while the drag runs.
    expect(h.app.annotations[0]).toMatchObject({ tailX: 170, tailY: 240 });
    await act(async () => {
      node().onChange?.({ tailX: 175, tailY: 265 });
      node().onInteractionEnd?.();
      node().onInteraction?.();
      await Promise.resolve();
    });
    expect(h.app.annotations[0]).toMatchObject({ id, tailX: 175, tailY: 265 });
    act(() => h.app.undo());
    expect(h.app.annotations[0]).toMatchObject({ tailX: 170, tailY: 240 });
  });
});
