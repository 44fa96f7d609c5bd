import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render } from "@testing-library/react";
import { OverlayFrame, type DetectedElement, type OverlayFrameProps } from "./OverlayFrame";
import { RegionAdjuster } from "./RegionAdjuster";

afterEach(cleanup);

const element: DetectedElement = {
  x: 10, y: 20, width: 120.4, height: 80.6, name: "", type: "window",
  screenX: 10, screenY: 20, screenWidth: 120, screenHeight: 81,
};

function frame(p: Partial<OverlayFrameProps> = {}) {
  const props: OverlayFrameProps = {
    background: "transparent",
    showDimLayer: true,
    instruction: "Pick",
    isDragging: false,
    region: null,
    detectedElements: [element],
    showDetectedElements: true,
    ...p,
  };
  const view = render(<OverlayFrame {...props} />);
  const layers = [...view.container.querySelectorAll("[data-layer]")].map((el) => el.getAttribute("data-layer"));
  return { ...view, layers };
}

describe("OverlayFrame layers", () => {
  const region = { x: 5, y: 5, width: 40, height: 30 };
  const slice = "url(data:image/png;base64,AAAA) no-repeat top left / 100% 100%";
  it.each([
    ["idle", {}, ["dim", "element", "pill", "close"]],
    ["dragging: no pill, no boxes, the region box clears the dim", { isDragging: true, region, background: slice }, ["dim", "region", "clear", "close"]],
    ["dragging before the slice: the box's shadow dims, not the dim layer", { isDragging: true, region }, ["region", "close"]],
    ["a zero-width region: full dim layer instead", { isDragging: true, region: { ...region, width: 0 } }, ["dim", "close"]],
    ["editing: no pill, no region box; close stays", { isEditing: true, region, showDetectedElements: false }, ["close"]],
    ["editing without a region: the frame's dim layer", { isEditing: true, showDetectedElements: false }, ["dim", "close"]],
    ["no dim prop", { showDimLayer: false, detectedElements: [] }, ["pill", "close"]],
  ])("%s", (_n, props, expected) => {
    expect(frame(props as Partial<OverlayFrameProps>).layers).toEqual(expected);
  });

  it("a drag's region stays clear: the slice's undimmed copy over the dim layer, or before the slice the box's own wide shadow", () => {
    const boxShadow = (background: string) => {
      const { container } = frame({ isDragging: true, region, background });
      const edge = container.querySelector<HTMLElement>("[data-layer=region] > div:not([data-layer]):not([data-size-label])")!;
      const shadow = edge.style.boxShadow;
      cleanup();
      return shadow;
    };
    expect(boxShadow("transparent")).toContain("9999px");
    expect(boxShadow(slice)).not.toContain("9999px");
  });

  it("labels: element name (type when empty) with rounded page size, region size, ellipsis at box width", () => {
    const { container } = frame({ detectedElements: [element, { ...element, name: "A very long window title" }] });
    const labels = [...container.querySelectorAll<HTMLElement>("[data-element-label]")];
    expect(labels.map((l) => l.textContent)).toEqual(["window - 120 x 81", "A very long window title - 120 x 81"]);
    expect(labels[1].style.maxWidth).toBe("120.4px");
    expect(labels[1].style.textOverflow).toBe("ellipsis");
    cleanup();
    const r = frame({ isDragging: true, region: { x: 0, y: 0, width: 40.5, height: 29.4 } });
    expect(r.container.querySelector("[data-size-label]")!.textContent).toBe("41 x 29");
  });

  it("titles render as text, never as markup", () => {
    const { container } = frame({ detectedElements: [{ ...element, name: "<img src=x onerror=alert(1)><b>bold</b>" }] });
    expect(container.querySelector("img, b")).toBeNull();
    expect(container.querySelector("[data-element-label]")!.textContent).toContain("<b>bold</b>");
  });

  it("a press and click on the close button only cancels", () => {
    const onMouseDown = vi.fn();
    const onCancel = vi.fn();
    const { container } = frame({ onMouseDown, onCancel });
    const close = container.querySelector<HTMLElement>("[data-layer=close]")!;
    fireEvent.mouseDown(close);
    fireEvent.mouseUp(close);
    fireEvent.click(close);
    expect(onMouseDown).not.toHaveBeenCalled();
    expect(onCancel).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(container.querySelector("[data-overlay-surface]")!);
    expect(onMouseDown).toHaveBeenCalledTimes(1);
  });
});

describe("RegionAdjuster", () => {
  const bounds = { width: 1000, height: 800 };

  it("draws nothing for an empty region; the box, label, four strips and eight handles otherwise", () => {
    const { container, rerender } = render(<RegionAdjuster region={{ x: 0, y: 0, width: 0, height: 10 }} bounds={bounds} onRegionChange={() => {}} />);
    expect(container.innerHTML).toBe("");
    rerender(<RegionAdjuster region={{ x: 10, y: 10, width: 100.4, height: 50.5 }} bounds={bounds} onRegionChange={() => {}} showDimLayer />);
    expect(container.querySelector("[data-size-label]")!.textContent).toBe("100 x 51");
    expect(container.querySelectorAll("[data-handle=move]")).toHaveLength(4);
    expect([...container.querySelectorAll("[data-handle]:not([data-handle=move])")].map((h) => h.getAttribute("data-handle"))).toEqual([
      "nw", "ne", "sw", "se", "n", "s", "w", "e",
    ]);
    expect((container.firstElementChild as HTMLElement).style.boxShadow).toContain("9999px");
  });

  it("each step starts from the pressed region, clamped to the bounds; release ends the adjustment", () => {
    const onRegionChange = vi.fn();
    const onAdjustStart = vi.fn();
    const onAdjustEnd = vi.fn();
    const onSurface = vi.fn();
    const { container } = render(
      <div onPointerDown={onSurface}>
        <RegionAdjuster region={{ x: 50, y: 50, width: 200, height: 100 }} bounds={bounds} onRegionChange={onRegionChange} onAdjustStart={onAdjustStart} onAdjustEnd={onAdjustEnd} />
      </div>,
    );
    fireEvent.pointerDown(container.querySelector("[data-side=top]")!, { clientX: 100, clientY: 50 });
    expect(onAdjustStart).toHaveBeenCalledTimes(1);
    expect(onSurface).not.toHaveBeenCalled();
    fireEvent.pointerMove(window, { clientX: 20, clientY: 50 });
    fireEvent.pointerMove(window, { clientX: 100, clientY: 50 });
    expect(onRegionChange.mock.calls.map((c) => c[0])).toEqual([
      { x: 0, y: 50, width: 170, height: 100 },
      { x: 50, y: 50, width: 200, height: 100 },
    ]);
    fireEvent.pointerUp(window);
    expect(onAdjustEnd).toHaveBeenCalledTimes(1);
    fireEvent.pointerMove(window, { clientX: 0, clientY: 0 });
    expect(onRegionChange).toHaveBeenCalledTimes(2);

    fireEvent.pointerDown(container.querySelector("[data-handle=w]")!, { clientX: 50, clientY: 100 });
    fireEvent.pointerMove(window, { clientX: 350, clientY: 100 });
    expect(onRegionChange).toHaveBeenLastCalledWith({ x: 250, y: 50, width: 100, height: 100 });
    fireEvent.pointerCancel(window);
    expect(onAdjustEnd).toHaveBeenCalledTimes(2);
  });
});
