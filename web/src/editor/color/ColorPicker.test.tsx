import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ColorPicker } from "./ColorPicker";
import { COLOR_PRESETS_STORAGE_KEY } from "./presets";

function Host({ initial = "#ef4444" }: { initial?: string }) {
  const [c, setC] = useState(initial);
  return (
    <>
      <span data-testid="value">{c}</span>
      <button type="button">outside</button>
      <ColorPicker value={c} onChange={setC} />
    </>
  );
}

const open = () => fireEvent.click(screen.getByLabelText("Color"));
const panel = () => screen.queryByRole("dialog", { name: "Color picker" });

beforeEach(() => window.localStorage.clear());
afterEach(cleanup);

describe("ColorPicker", () => {
  it("cleans the stored list at mount and writes it back", () => {
    window.localStorage.setItem(COLOR_PRESETS_STORAGE_KEY, JSON.stringify(["EF4444", 7, "#00FF00"]));
    render(<Host />);
    expect(window.localStorage.getItem(COLOR_PRESETS_STORAGE_KEY)).toBe('["#ef4444","#00ff00"]');
    open();
    expect([...document.querySelectorAll("[data-color]")].map((e) => e.getAttribute("data-color"))).toEqual(["#ef4444", "#00ff00"]);
    expect(screen.getByText("Saved")).not.toBeNull();
  });

  it("saves the current colour, and the saved list outlasts a remount", () => {
    const first = render(<Host initial="#123ABC" />);
    open();
    fireEvent.click(screen.getByText("Save"));
    expect(screen.getByText("Saved").closest("button")!.disabled).toBe(true);
    first.unmount();
    render(<Host />);
    open();
    fireEvent.click(screen.getByLabelText("#123ABC"));
    expect(screen.getByTestId("value").textContent).toBe("#123abc");
    expect(panel()).not.toBeNull();
    fireEvent.click(screen.getByLabelText("Remove #123ABC"));
    expect(window.localStorage.getItem(COLOR_PRESETS_STORAGE_KEY)).toBe("[]");
    expect(screen.getByText("Save colors you use often and they will show up here.")).not.toBeNull();
    expect(panel()).not.toBeNull();
  });

  it("closes on Escape and on a press outside, not on a press inside", () => {
    render(<Host />);
    open();
    fireEvent.pointerDown(screen.getByText("Hex Value"));
    expect(panel()).not.toBeNull();
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    });
    expect(panel()).toBeNull();
    open();
    fireEvent.pointerDown(screen.getByText("outside"));
    expect(panel()).toBeNull();
  });

  it("reorders by drag and drop", () => {
    window.localStorage.setItem(COLOR_PRESETS_STORAGE_KEY, JSON.stringify(["#aaaaaa", "#bbbbbb", "#cccccc", "#dddddd"]));
    render(<Host />);
    open();
    const square = (c: string) => document.querySelector(`[data-color="${c}"]`)!.closest(".saved-preset-squircle")!;
    fireEvent.dragStart(square("#aaaaaa"));
    fireEvent.dragOver(square("#cccccc"));
    expect(square("#cccccc").classList.contains("drop-target")).toBe(true);
    fireEvent.drop(square("#cccccc"));
    expect(JSON.parse(window.localStorage.getItem(COLOR_PRESETS_STORAGE_KEY)!)).toEqual(["#bbbbbb", "#cccccc", "#aaaaaa", "#dddddd"]);
  });
});
