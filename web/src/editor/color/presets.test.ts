import { describe, expect, it, vi } from "vitest";
import {
  COLOR_PRESETS_STORAGE_KEY,
  isPresetSaved,
  loadPresets,
  movePreset,
  persistPresets,
  removePreset,
  savePreset,
  withHashPrefix,
} from "./presets";

function memoryStorage(initial?: string) {
  const data = new Map<string, string>();
  if (initial !== undefined) data.set(COLOR_PRESETS_STORAGE_KEY, initial);
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
  };
}

describe("movePreset", () => {
  const list = ["A", "B", "C", "D"];
  it.each([
    ["A", "C", ["B", "C", "A", "D"]],
    ["D", "B", ["A", "D", "B", "C"]],
    ["B", "B", ["A", "B", "C", "D"]],
    ["Z", "B", ["A", "B", "C", "D"]],
    ["A", "Z", ["A", "B", "C", "D"]],
  ])("dragging %s onto %s", (dragged, target, expected) => {
    expect(movePreset(list, dragged, target)).toEqual(expected);
    expect(list).toEqual(["A", "B", "C", "D"]);
  });
});

describe("saving and removing", () => {
  it("puts a new colour first and drops the oldest past ten", () => {
    const ten = Array.from({ length: 10 }, (_, i) => `#00000${i}`);
    const next = savePreset(ten, "#ABCDEF");
    expect(next).toHaveLength(10);
    expect(next[0]).toBe("#abcdef");
    expect(next).not.toContain("#000009");
  });

  it("never saves a colour twice, whatever its case", () => {
    const list = ["#ef4444"];
    expect(savePreset(list, "#EF4444")).toBe(list);
    expect(isPresetSaved(list, "#EF4444")).toBe(true);
    expect(isPresetSaved(list, "ef4444")).toBe(true);
  });

  it("keeps a three-digit colour as typed", () => {
    expect(savePreset([], "#0f0")).toEqual(["#0f0"]);
  });

  it("removes every entry equal to the colour", () => {
    expect(removePreset(["#111111", "#222222", "#111111"], "#111111")).toEqual(["#222222"]);
  });

  it("adds a missing hash", () => {
    expect(withHashPrefix("abc")).toBe("#abc");
    expect(withHashPrefix("#abc")).toBe("#abc");
  });
});

describe("loading from storage", () => {
  it("keeps texts only, prefixed and lower-cased, in order with repeats", () => {
    const s = memoryStorage(JSON.stringify(["EF4444", 7, "#00FF00", "#00ff00"]));
    expect(loadPresets(s)).toEqual(["#ef4444", "#00ff00", "#00ff00"]);
  });

  it("takes at most ten entries", () => {
    const s = memoryStorage(JSON.stringify(Array.from({ length: 14 }, (_, i) => `#1111${10 + i}`)));
    expect(loadPresets(s)).toHaveLength(10);
  });

  it.each([
    ["nothing stored", undefined],
    ["not JSON", "{oops"],
    ["not a list", JSON.stringify({ a: 1 })],
  ])("%s gives an empty list", (_, raw) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(loadPresets(memoryStorage(raw))).toEqual([]);
    if (raw === "{oops") expect(warn).toHaveBeenCalledWith("Failed to load saved color presets:", expect.anything());
  });

  it("writes the list as JSON and warns when storage fails", () => {
    const s = memoryStorage();
    persistPresets(s, ["#ef4444", "#00ff00"]);
    expect(s.data.get(COLOR_PRESETS_STORAGE_KEY)).toBe('["#ef4444","#00ff00"]');
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    persistPresets(
      {
        getItem: () => null,
        setItem: () => {
          throw new Error("quota");
        },
      },
      ["#ef4444"],
    );
    expect(warn).toHaveBeenCalledWith("Failed to persist color presets:", expect.any(Error));
  });
});
