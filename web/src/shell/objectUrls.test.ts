import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { blobOfUrl, pngObjectUrl, revokeObjectUrl } from "./objectUrls";

let n = 0;
beforeEach(() => {
  vi.stubGlobal("URL", Object.assign(URL, { createObjectURL: () => `blob:test/${++n}`, revokeObjectURL: () => {} }));
});
afterEach(() => vi.unstubAllGlobals());

const bytesOf = async (b: Blob | null) => (b ? [...new Uint8Array(await b.arrayBuffer())] : null);

describe("the bytes behind an image URL", () => {
  it.each([
    ["base64 data: URL", "data:image/png;base64,AAEC/w==", [0, 1, 2, 255]],
    ["data: URL that is not base64", "data:image/png,abc", null],
    ["broken base64", "data:image/png;base64,@@@", null],
    ["a blob: URL made elsewhere", "blob:other/1", null],
  ])("%s", async (_, url, want) => {
    expect(await bytesOf(blobOfUrl(url))).toEqual(want);
  });

  it("knows its own blob URLs until they are revoked", async () => {
    const url = pngObjectUrl(new Uint8Array([9, 8]));
    expect(await bytesOf(blobOfUrl(url))).toEqual([9, 8]);
    revokeObjectUrl(url);
    expect(blobOfUrl(url)).toBeNull();
  });
});
