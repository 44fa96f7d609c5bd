import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../../../test/support/fakeShell";
import { quickSaveIo } from "./shellIo";

let shell: FakeShell | null = null;
afterEach(() => shell?.restore());

// The native side as far as Save As reaches it; answers the default path the dialog was given.
async function defaultPathWith(settings: unknown): Promise<unknown> {
  shell = installFakeShell((name, args) => {
    if (name === "get_settings") return settings;
    if (name === "plugin:path|resolve_directory") return args.directory === "Picture" ? "/home/u/Pictures" : "/home/u/Downloads";
    if (name === "plugin:path|join") return (args.paths as string[]).join("/");
    if (name === "plugin:dialog|save") return null;
    throw `unexpected ${name}`;
  });
  await quickSaveIo.chooseSavePath("vornscreenshot_1.png");
  return shell.calls.find((c) => c.name === "plugin:dialog|save")?.args.defaultPath;
}

describe("quick editor Save As", () => {
  it("opens in the save folder, or Pictures while none is set: never a bare name the working folder takes", async () => {
    const cases: [unknown, string][] = [
      [{ savePath: "/home/u/Shots" }, "/home/u/Shots/vornscreenshot_1.png"],
      [{ savePath: "" }, "/home/u/Pictures/vornscreenshot_1.png"],
      [{ savePath: "  " }, "/home/u/Pictures/vornscreenshot_1.png"],
      [{}, "/home/u/Pictures/vornscreenshot_1.png"],
    ];
    for (const [settings, want] of cases) expect(await defaultPathWith(settings)).toBe(want);
  });
});
