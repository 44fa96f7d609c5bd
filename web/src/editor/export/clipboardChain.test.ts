import { beforeEach, describe, expect, it, vi } from "vitest";
import { copyImageToClipboard, mimeTypeOfDataUrl, type ClipboardChainDeps } from "./clipboardChain";

const PNG_URL = `data:image/png;base64,${btoa("png!")}`;
const bytesOf = (t: string) => new TextEncoder().encode(t);

function deps(over: Partial<ClipboardChainDeps> = {}) {
  const calls: string[] = [];
  const d: ClipboardChainDeps = {
    readFile: vi.fn(async (p: string) => {
      calls.push(`read ${p}`);
      return bytesOf("from-file");
    }),
    imageFromBytes: vi.fn(async () => {
      calls.push("image");
      return 7;
    }),
    writeImage: vi.fn(async (img) => {
      calls.push(typeof img === "number" ? `write handle ${img}` : `write raw ${img.length}`);
    }),
    closeResource: vi.fn(async (rid: number) => {
      calls.push(`close ${rid}`);
    }),
    writeNatively: vi.fn(async (b: Uint8Array) => {
      calls.push(`native ${b.length}`);
    }),
    insideShell: () => true,
    browserClipboard: () => null,
    report: vi.fn(),
    ...over,
  };
  return { d, calls };
}

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

describe("copyImageToClipboard", () => {
  it("stops at the first route that works", async () => {
    const { d, calls } = deps();
    await copyImageToClipboard({ dataUrl: PNG_URL, pngBytes: bytesOf("abc") }, d);
    expect(calls).toEqual(["image", "write handle 7", "close 7"]);
  });

  it("lets the handle go also when the clipboard refuses it", async () => {
    const writeImage = vi.fn(async (img: number | Uint8Array) => (typeof img === "number" ? Promise.reject("busy") : undefined));
    const { d, calls } = deps({ writeImage });
    await copyImageToClipboard({ dataUrl: PNG_URL, pngBytes: bytesOf("abc") }, d);
    expect(calls).toEqual(["image", "close 7"]);
    expect(writeImage).toHaveBeenLastCalledWith(bytesOf("abc"));
  });

  it("takes bytes from pngBytes, then the file, then the data URL", async () => {
    const seen: Uint8Array[] = [];
    const capture = (over: Partial<ClipboardChainDeps> = {}) =>
      deps({ imageFromBytes: async (b) => (seen.push(b), 1), ...over }).d;
    await copyImageToClipboard({ dataUrl: PNG_URL, pngBytes: bytesOf("x"), sourceFilePath: "/f.png" }, capture());
    await copyImageToClipboard({ dataUrl: PNG_URL, pngBytes: new Uint8Array(0), sourceFilePath: "/f.png" }, capture());
    await copyImageToClipboard({ dataUrl: PNG_URL, pngBytes: new Uint8Array(0) }, capture());
    expect(seen.map((b) => new TextDecoder().decode(b))).toEqual(["x", "from-file", "png!"]);
  });

  it("fails before any route for an object URL without bytes, reporting nothing", async () => {
    const { d, calls } = deps();
    await expect(copyImageToClipboard({ dataUrl: "blob:vorn://localhost/1", pngBytes: new Uint8Array(0) }, d)).rejects.toThrow(
      "Not a Base64 data URL",
    );
    expect(calls).toEqual([]);
    expect(d.report).not.toHaveBeenCalled();
  });

  it("fails before any route when the file cannot be read", async () => {
    const { d, calls } = deps({ readFile: async () => Promise.reject("Failed to read file /x") });
    await expect(copyImageToClipboard({ dataUrl: PNG_URL, sourceFilePath: "/x" }, d)).rejects.toBe("Failed to read file /x");
    expect(calls).toEqual([]);
  });

  it("inside the shell falls through to the native writer, and reports once when everything fails", async () => {
    const failing = () => Promise.reject("not allowed");
    const ok = deps({ imageFromBytes: failing, writeImage: failing });
    await copyImageToClipboard({ dataUrl: PNG_URL }, ok.d);
    expect(ok.d.writeNatively).toHaveBeenCalledWith(bytesOf("png!"));
    expect(ok.d.report).not.toHaveBeenCalled();

    const bad = deps({ imageFromBytes: failing, writeImage: failing, writeNatively: failing });
    await expect(copyImageToClipboard({ dataUrl: PNG_URL }, bad.d)).rejects.toThrow(
      "Unable to write image to clipboard: desktop clipboard write failed",
    );
    expect(bad.d.report).toHaveBeenCalledTimes(1);
    expect(bad.d.report).toHaveBeenCalledWith("clipboard_failed");
  });

  it("outside the shell without a browser clipboard carries the raw-bytes route's error", async () => {
    const { d } = deps({
      insideShell: () => false,
      imageFromBytes: () => Promise.reject(new Error("no image service")),
      writeImage: () => Promise.reject(new Error("no clipboard service")),
    });
    await expect(copyImageToClipboard({ dataUrl: PNG_URL }, d)).rejects.toThrow(
      "Unable to write image to clipboard: no clipboard service",
    );
    expect(d.writeNatively).not.toHaveBeenCalled();
    expect(d.report).toHaveBeenCalledTimes(1);
  });

  it.each([
    [`data:image/jpeg;base64,${btoa("j")}`, "image/jpeg"],
    [PNG_URL, "image/png"],
  ])("outside the shell writes a browser clipboard item typed from %s", async (dataUrl, type) => {
    const write = vi.fn(async () => {});
    const { d } = deps({
      insideShell: () => false,
      imageFromBytes: () => Promise.reject(new Error("x")),
      writeImage: () => Promise.reject(new Error("y")),
      browserClipboard: () => ({ clipboard: { write }, makeItem: (items) => items }),
    });
    await copyImageToClipboard({ dataUrl }, d);
    const [[items]] = write.mock.calls as unknown as [[Record<string, Blob>[]]];
    expect(Object.keys(items[0])).toEqual([type]);
    expect(items[0][type].type).toBe(type);
  });

  it("reads the MIME type of data URLs only", () => {
    expect(mimeTypeOfDataUrl("data:image/webp,xyz")).toBe("image/webp");
    expect(mimeTypeOfDataUrl("blob:vorn://localhost/1")).toBe("image/png");
  });
});
