import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../../test/support/fakeShell";
import { downloadImage, exportImageBytes, saveImageAs, type ExportIo } from "./saveImage";

function fakeIo(dialogAnswer: string | null = "/picked/file.png") {
  const written: [string, number[]][] = [];
  const io: ExportIo & { dialogs: unknown[]; encoded: [number[], number][] } = {
    dialogs: [],
    downloadDir: async () => "/home/u/Downloads",
    join: async (...p: string[]) => p.join("/"),
    saveDialog: async (o) => {
      io.dialogs.push(o);
      return dialogAnswer;
    },
    readFile: async () => Uint8Array.from([9, 9]),
    writeFile: async (p, b) => {
      written.push([p, [...b]]);
    },
    encoded: [],
    encodeWebp: async (image, quality) => {
      io.encoded.push([[...image], quality]);
      return Uint8Array.from([0x52, 0x49, 0x46, 0x46]);
    },
  };
  return { io, written };
}

// Renders as a 1-byte PNG with the handles visible only on screen.
function stageWithSurface() {
  const seen: unknown[] = [];
  return {
    seen,
    stage: {
      find: (s: string) => (s === ".capture-surface" ? [{ getClientRect: () => ({ x: 0, y: 0, width: 10, height: 10 }) }] : []),
      findOne: () => undefined,
      scale: () => ({ x: 1, y: 1 }),
      position: () => ({ x: 0, y: 0 }),
      draw: () => {},
      toCanvas: (cfg: object) => ({
        width: 10,
        height: 10,
        toDataURL: (mimeType: string, quality?: number) => {
          seen.push({ ...cfg, mimeType, quality });
          return "data:image/jpeg;base64,Bw==";
        },
      }),
    } as never,
  };
}

let shell: FakeShell | null = null;
afterEach(() => shell?.restore());
const settings = (s: unknown) => (shell = installFakeShell((name) => (name === "get_settings" ? s : null)));

describe("export bytes", () => {
  it("an unannotated PNG is the captured bytes, else the file, else a render", async () => {
    const { io } = fakeIo();
    const { stage, seen } = stageWithSurface();
    const png = { mimeType: "image/png" };
    expect([...(await exportImageBytes(stage, { annotations: [], originalBytes: Uint8Array.from([1, 2]) }, "png", png, io))]).toEqual([1, 2]);
    expect([...(await exportImageBytes(stage, { annotations: [], originalFilePath: "/f.png" }, "png", png, io))]).toEqual([9, 9]);
    expect([...(await exportImageBytes(stage, { annotations: [], originalBytes: new Uint8Array() }, "png", png, io))]).toEqual([7]);
    expect([...(await exportImageBytes(stage, { annotations: [{}], originalBytes: Uint8Array.from([1]) }, "png", png, io))]).toEqual([7]);
    expect(seen).toHaveLength(2);
  });
});

describe("save and download", () => {
  it("saves to the chosen path as it is, with the format's filter", async () => {
    settings({ imageFormat: "jpg", imageQuality: 80 });
    const { io, written } = fakeIo("/picked/name");
    const { stage, seen } = stageWithSurface();
    expect(await saveImageAs(stage, { annotations: [{}] }, io)).toBe(true);
    expect(written).toEqual([["/picked/name", [7]]]);
    expect(seen[0]).toMatchObject({ mimeType: "image/jpeg", quality: 0.8, pixelRatio: 1, width: 10, height: 10 });
    expect(io.dialogs[0]).toMatchObject({ filters: [{ name: "JPG Image", extensions: ["jpg"] }] });
    expect((io.dialogs[0] as { defaultPath: string }).defaultPath).toMatch(/^\/home\/u\/Downloads\/vornscreenshot_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.jpg$/);
  });

  it("a cancelled dialog writes nothing", async () => {
    settings({});
    const { io, written } = fakeIo(null);
    expect(await saveImageAs(stageWithSurface().stage, { originalBytes: Uint8Array.from([1]) }, io)).toBe(false);
    expect(written).toEqual([]);
  });

  it("downloads into the Downloads folder and logs failures before handing them on", async () => {
    settings({});
    const { io, written } = fakeIo();
    expect(await downloadImage(stageWithSurface().stage, "a/b", { originalBytes: Uint8Array.from([5]) }, io)).toBe(true);
    expect(written).toEqual([["/home/u/Downloads/a-b.png", [5]]]);
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    io.writeFile = async () => {
      throw "disk full";
    };
    await expect(downloadImage(stageWithSurface().stage, "x", { originalBytes: Uint8Array.from([5]) }, io)).rejects.toBe("disk full");
    expect(err).toHaveBeenCalledWith("Failed to download:", "disk full");
  });

  it("a WebP download holds WebP bytes: the canvas renders PNG and the program's encoder makes the WebP", async () => {
    settings({ imageFormat: "webp", imageQuality: 80 });
    const { io, written } = fakeIo();
    const { stage, seen } = stageWithSurface();
    expect(await downloadImage(stage, "shot", { originalBytes: Uint8Array.from([5]) }, io)).toBe(true);
    expect(seen).toMatchObject([{ mimeType: "image/png" }]);
    expect(io.encoded).toEqual([[[7], 80]]);
    expect(written).toEqual([["/home/u/Downloads/shot.webp", [0x52, 0x49, 0x46, 0x46]]]);
  });

  it("a failed settings read exports PNG", async () => {
    shell = installFakeShell(() => {
      throw "no settings";
    });
    const { io, written } = fakeIo();
    await downloadImage(stageWithSurface().stage, "", { originalBytes: Uint8Array.from([5]) }, io);
    expect(written[0][0]).toMatch(/vornscreenshot_.*\.png$/);
  });
});
