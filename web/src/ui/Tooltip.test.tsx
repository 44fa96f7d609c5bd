import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { Tooltip, tooltipText } from "./Tooltip";

afterEach(cleanup);

describe("Tooltip", () => {
  it.each([
    [{ label: "Undo", hotkey: "Ctrl+Z" }, "Undo (Ctrl+Z)"],
    [{ label: "Undo", hotkey: "Ctrl+Z", text: "Nothing to undo" }, "Nothing to undo"],
    [{ label: "Undo" }, "Undo"],
  ])("text of %j", (props, expected) => {
    expect(tooltipText(props)).toBe(expected);
  });

  it("shows on the body on hover and focus, hides at once on leave and blur", () => {
    const { container } = render(
      <Tooltip label="Copy" hotkey="Ctrl+C" placement="below">
        <button type="button">c</button>
      </Tooltip>,
    );
    const box = container.firstElementChild as HTMLElement;
    fireEvent.pointerEnter(box);
    const tip = screen.getByRole("tooltip");
    expect(tip.textContent).toBe("Copy (Ctrl+C)");
    expect(tip.parentElement).toBe(document.body);
    expect(tip.style.zIndex).toBe("10000");
    fireEvent.pointerLeave(box);
    expect(screen.queryByRole("tooltip")).toBeNull();
    fireEvent.focus(screen.getByText("c"));
    expect(screen.getByRole("tooltip")).toBeTruthy();
    fireEvent.blur(screen.getByText("c"));
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it.each([
    ["a disabled button", <button type="button" disabled>x</button>, undefined, true],
    ["aria-disabled", <span aria-disabled="true">x</span>, undefined, true],
    ["an enabled button", <button type="button">x</button>, undefined, false],
    ["the tooltip's own flag over the child's", <button type="button" disabled>x</button>, false, false],
  ])("%s gets a not-allowed layer that still shows the tooltip: %s", (_label, child, disabled, shielded) => {
    const { container } = render(
      <Tooltip label="Save" disabled={disabled}>
        {child}
      </Tooltip>,
    );
    const shield = container.querySelector("[data-tooltip-shield]");
    expect(!!shield).toBe(shielded);
    if (shield) {
      expect(shield.className).toContain("cursor-not-allowed");
      fireEvent.pointerEnter(container.firstElementChild as HTMLElement);
      expect(screen.getByRole("tooltip").textContent).toBe("Save");
    }
  });
});
