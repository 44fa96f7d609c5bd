import { describe, expect, it, vi } from "vitest";
import { MAX_THUMBNAIL_BYTES, ThumbnailCache, jpegSize, readBoundedThumbnail } from "./cardThumbnail";

function cache(limit = 3) {
  const revoked: string[] = [];
  const reads: string[] = [];
  let n = 0;
  const c = new ThumbnailCache(
    async (path) => {
      reads.push(path);
      if (path.includes("missing")) throw new Error("Failed to read file");
      return new Uint8Array([1]);
    },
    limit,
    (_bytes, type) => `blob:${(n += 1)}:${type}`,
    (url) => revoked.push(url),
  );
  return { c, revoked, reads };
}

describe("card thumbnail cache", () => {
  it("reads each file once for all its cards and lets go only of pictures no card shows, past its bound", async () => {
    const { c, revoked, reads } = cache(3);
    const first = await c.acquire("/t/a.jpg");
    expect(await c.acquire("/t/a.jpg")).toBe(first);
    expect(first).toBe("blob:1:image/jpeg");
    for (const p of ["/t/b.png", "/t/c.png", "/t/d.png"]) await c.acquire(p);
    // Four held, all in use: nothing may go.
    expect(c.size).toBe(4);
    c.release("/t/b.png");
    await vi.waitFor(() => expect(revoked).toEqual(["blob:2:image/png"]));
    expect(c.size).toBe(3);
    // "a" is released by one of its two cards only: it stays.
    c.release("/t/a.jpg");
    for (const p of ["/t/c.png", "/t/d.png"]) c.release(p);
    expect(c.size).toBe(3);
    expect(reads).toEqual(["/t/a.jpg", "/t/b.png", "/t/c.png", "/t/d.png"]);
    // A file that cannot be read gives no picture and costs nothing kept.
    expect(await c.acquire("/t/missing.png")).toBeNull();
    c.release("/t/missing.png");
    expect(c.size).toBeLessThanOrEqual(3);
  });
});

function png(width: number, height: number): Uint8Array {
  const out = new Uint8Array(33);
  out.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  new DataView(out.buffer).setUint32(16, width);
  new DataView(out.buffer).setUint32(20, height);
  return out;
}
// SOI, an APP0 segment, then a baseline frame header.
function jpeg(width: number, height: number): Uint8Array {
  return new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0, 0xff, 0xc0, 0, 11, 8, height >> 8, height & 255, width >> 8, width & 255, 3, 0, 0, 0]);
}

describe("a thumbnail file as a card reads it", () => {
  it("asks for a few MiB at most and refuses what would decode past a card's picture", async () => {
    expect(jpegSize(jpeg(640, 400))).toEqual({ width: 640, height: 400 });
    const asked: number[] = [];
    const reader = (bytes: Uint8Array) => async (_path: string, maxBytes: number) => {
      asked.push(maxBytes);
      return bytes;
    };
    const cases: [string, Uint8Array, string | null][] = [
      ["/t/a.1.jpg", jpeg(640, 400), null],
      ["/t/a.1.png", png(640, 400), null],
      ["/t/a.1.png", png(65535, 65535), "larger than a card's picture"],
      ["/t/a.1.jpg", jpeg(60000, 60000), "larger than a card's picture"],
      ["/t/a.1.png", new Uint8Array(64), "is not a picture"],
    ];
    for (const [path, bytes, refused] of cases) {
      const read = readBoundedThumbnail(path, reader(bytes));
      if (refused) await expect(read).rejects.toThrow(refused);
      else await expect(read).resolves.toBe(bytes);
    }
    expect(new Set(asked)).toEqual(new Set([MAX_THUMBNAIL_BYTES]));
    expect(MAX_THUMBNAIL_BYTES).toBeLessThanOrEqual(8 * 1024 * 1024);
  });
});
