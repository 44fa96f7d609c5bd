import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { TextEditorPopover, type TextEditorPopoverProps } from "./TextEditorPopover";

afterEach(cleanup);

function setup(over: Partial<TextEditorPopoverProps> = {}) {
  const props: TextEditorPopoverProps = {
    screenPosition: { x: 100, y: 100 },
    textDraft: "hello",
    setTextDraft: vi.fn(),
    fontFamily: "Inter, sans-serif",
    setFontFamily: vi.fn(),
    fontSize: 48,
    setFontSize: vi.fn(),
    isBold: true,
    setIsBold: vi.fn(),
    isItalic: false,
    setIsItalic: vi.fn(),
    isUnderline: false,
    setIsUnderline: vi.fn(),
    textAlign: "left",
    setTextAlign: vi.fn(),
    lineHeight: 1.25,
    setLineHeight: vi.fn(),
    textInputRef: createRef<HTMLTextAreaElement>(),
    onSubmit: vi.fn(),
    onClose: vi.fn(),
    ...over,
  };
  render(<TextEditorPopover {...props} />);
  return { props, area: screen.getByPlaceholderText("Text") as HTMLTextAreaElement };
}

describe("TextEditorPopover", () => {
  it("Ctrl+Enter applies, Enter alone does not, Escape cancels", () => {
    const { props, area } = setup();
    expect(fireEvent.keyDown(area, { key: "Enter" })).toBe(true);
    expect(props.onSubmit).not.toHaveBeenCalled();
    expect(fireEvent.keyDown(area, { key: "Enter", ctrlKey: true })).toBe(false);
    expect(props.onSubmit).toHaveBeenCalledTimes(1);
    expect(fireEvent.keyDown(area, { key: "Escape" })).toBe(false);
    expect(props.onClose).toHaveBeenCalledTimes(1);
    expect(props.onSubmit).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByLabelText("Apply text"));
    expect(props.onSubmit).toHaveBeenCalledTimes(2);
    fireEvent.click(screen.getByLabelText("Cancel text"));
    expect(props.onClose).toHaveBeenCalledTimes(2);
  });

  it("hands numbers to the number selects and the full family value", () => {
    const { props } = setup();
    fireEvent.change(screen.getByLabelText("Font size"), { target: { value: "24" } });
    fireEvent.change(screen.getByLabelText("Line height"), { target: { value: "1.5" } });
    fireEvent.change(screen.getByLabelText("Font family"), { target: { value: '"Courier New", monospace' } });
    expect(props.setFontSize).toHaveBeenCalledWith(24);
    expect(props.setLineHeight).toHaveBeenCalledWith(1.5);
    expect(props.setFontFamily).toHaveBeenCalledWith('"Courier New", monospace');
  });

  it("keeps a size outside the list and previews the style in the field", () => {
    const { area } = setup({ isItalic: true, isUnderline: true, textAlign: "right" });
    expect((screen.getByLabelText("Font size") as HTMLSelectElement).value).toBe("48");
    expect(area.style.fontStyle).toBe("italic");
    expect(area.style.fontWeight).toBe("700");
    expect(area.style.textDecoration).toBe("underline");
    expect(area.style.textAlign).toBe("right");
  });

  it("flips toggles through updaters", () => {
    const { props } = setup();
    fireEvent.click(screen.getByLabelText("Bold"));
    const updater = vi.mocked(props.setIsBold).mock.calls[0][0] as (b: boolean) => boolean;
    expect(updater(true)).toBe(false);
    fireEvent.click(screen.getByLabelText("Align center"));
    expect(props.setTextAlign).toHaveBeenCalledWith("center");
  });
});
