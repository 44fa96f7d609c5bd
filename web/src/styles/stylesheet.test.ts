import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const source = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "index.css"), "utf8");
const css = source.replace(/\/\*[\s\S]*?\*\//g, "");

/** Selectors of the rules that stand at the top level, outside any @layer or other block. */
function topLevelSelectors(text: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let head = "";
  for (const ch of text) {
    if (ch === "{") {
      if (depth === 0) out.push(head.trim());
      depth++;
      head = "";
    } else if (ch === "}") {
      depth--;
      head = "";
    } else if (ch === ";" && depth === 0) {
      head = "";
    } else {
      head += ch;
    }
  }
  return out;
}

describe("stylesheet cascade", () => {
  const top = topLevelSelectors(css);

  it("own classes, layout tokens and selection rules sit outside every layer, so they beat utilities", () => {
    for (const sel of [".vorn-tool-button", ".vorn-control", ".vorn-icon-button", ".window-selector-grid", ":root", "::selection", "[title]"]) {
      expect(top, sel).toContain(sel);
    }
    const layered = top.filter((s) => s.startsWith("@layer"));
    expect(layered).toEqual(["@layer base"]);
  });

  it("fetches no web font", () => {
    expect(css).not.toMatch(/@import\s+url\(|fonts\.googleapis|@font-face/);
  });
});
