import { describe, expect, it } from "vitest";
import { fontFamilyLabel, lineHeightLabel, popoverPlacement } from "./placement";
import { TEXT_FONT_FAMILIES } from "../../model";

describe("popover placement", () => {
  it.each([
    // position, window, expected left/top/width
    [{ x: 100, y: 100 }, { width: 1200, height: 800 }, { left: 100, top: 100, width: 520 }],
    [{ x: 1000, y: 700 }, { width: 1200, height: 800 }, { left: 660, top: 520, width: 520 }],
    [{ x: -40, y: 5 }, { width: 1200, height: 800 }, { left: 12, top: 12, width: 520 }],
    [{ x: 300, y: 300 }, { width: 500, height: 250 }, { left: 12, top: 12, width: 476 }],
    [{ x: 300, y: 300 }, { width: 551, height: 291 }, { left: 12, top: 12, width: 520 }],
    [{ x: 300, y: 300 }, { width: 560, height: 300 }, { left: 20, top: 20, width: 520 }],
  ])("at %o in %o", (pos, win, expected) => {
    expect(popoverPlacement(pos, win)).toEqual(expected);
  });

  it("keeps a measured popover taller than the reserved room inside the window", () => {
    // A speech bubble near the bottom: 360 px of popover must end 12 px above the bottom edge.
    expect(popoverPlacement({ x: 100, y: 700 }, { width: 1200, height: 800 }, 360).top).toBe(428);
    expect(popoverPlacement({ x: 100, y: 100 }, { width: 1200, height: 800 }, 360).top).toBe(100);
    expect(popoverPlacement({ x: 100, y: 700 }, { width: 1200, height: 300 }, 360).top).toBe(12);
  });
});

describe("choice labels", () => {
  it("shows each family up to its first comma without quotes", () => {
    expect(TEXT_FONT_FAMILIES.map(fontFamilyLabel)).toEqual([
      "Inter",
      "Arial",
      "Helvetica Neue",
      "SF Pro Text",
      "Times New Roman",
      "Georgia",
      "Courier New",
    ]);
  });
  it("shows line heights with one decimal", () => {
    expect([1, 1.25, 2].map(lineHeightLabel)).toEqual(["1.0 LH", "1.3 LH", "2.0 LH"]);
  });
});
