import { describe, expect, it, vi } from "vitest";
import { ThumbnailCache } from "./cardThumbnail";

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
