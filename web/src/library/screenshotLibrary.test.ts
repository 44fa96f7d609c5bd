import { beforeEach, describe, expect, it, vi } from "vitest";
import { createScreenshotLibrary, manifestEntryOf, type LibraryIo } from "./screenshotLibrary";
import type { Screenshot } from "../model/screenshot";

const BASE = "/home/u/.local/share/com.vorn.screenshot";
const enc = (t: string) => new TextEncoder().encode(t);
const dec = (b: Uint8Array) => new TextDecoder().decode(b);
/** A fake "PNG": its text names the size the fake decoder reports. */
const png = (w: number, h: number) => enc(`PNG ${w}x${h}`);

interface FakeFile {
  bytes: Uint8Array;
  mtime: number | null;
}

class MemoryFs {
  files = new Map<string, FakeFile>();
  dirs = new Set<string>();
  log: string[] = [];
  /** Lets a test hold a write open. */
  writeGate: ((rel: string) => Promise<void>) | null = null;

  put(rel: string, bytes: Uint8Array, mtime: number | null = 1000) {
    this.files.set(rel, { bytes, mtime });
  }
  text(rel: string) {
    const f = this.files.get(rel);
    return f ? dec(f.bytes) : undefined;
  }
  manifest() {
    return JSON.parse(this.text("library/manifest.json")!);
  }

  io(): LibraryIo {
    const rel = (abs: string) => (abs.startsWith(BASE + "/") ? abs.slice(BASE.length + 1) : null);
    return {
      baseDir: async () => BASE,
      exists: async (p) => {
        this.log.push(`exists ${p}`);
        return this.files.has(p) || this.dirs.has(p);
      },
      mkdirAll: async (p) => {
        const parts = p.split("/");
        for (let i = 1; i <= parts.length; i += 1) this.dirs.add(parts.slice(0, i).join("/"));
      },
      readDir: async (p) => {
        if (!this.dirs.has(p)) throw "Failed to read directory";
        return [...this.files.keys()]
          .filter((k) => k.startsWith(p + "/") && !k.slice(p.length + 1).includes("/"))
          .map((k) => ({ name: k.slice(p.length + 1), isFile: true, isDirectory: false, isSymlink: false }));
      },
      readFile: async (p) => {
        this.log.push(`read ${p}`);
        const f = this.files.get(p);
        if (!f) throw `Failed to read file ${p}`;
        return f.bytes;
      },
      writeFile: async (p, bytes) => {
        this.log.push(`write ${p}`);
        if (this.writeGate) await this.writeGate(p);
        this.files.set(p, { bytes, mtime: 5000 });
      },
      remove: async (p) => {
        this.log.push(`remove ${p}`);
        if (!this.files.delete(p)) throw `Failed to remove ${p}`;
      },
      mtime: async (p) => this.files.get(p)?.mtime ?? null,
      readAbsolute: async (abs) => {
        this.log.push(`read ${abs}`);
        const r = rel(abs);
        const f = r === null ? undefined : this.files.get(r);
        if (!f) throw `Failed to read file ${abs}`;
        return f.bytes;
      },
      decodeSize: async (bytes) => {
        const m = /^PNG (\d+)x(\d+)$/.exec(dec(bytes));
        if (!m) throw new Error("Failed to decode persisted screenshot: blob:x");
        return { width: Number(m[1]), height: Number(m[2]) };
      },
      fetchBytes: async (url) => {
        this.log.push(`fetch ${url}`);
        if (url.startsWith("blob:")) return png(7, 7);
        throw new Error("Unable to fetch screenshot preview: 404");
      },
      compactThumbnail: async (url) => {
        this.log.push(`compact ${url.length}`);
        return `data:image/jpeg;base64,${btoa(`small${url.length}`)}`;
      },
      now: () => 99_000,
    };
  }
}

function shot(id: string, extra: Partial<Screenshot> = {}): Screenshot {
  return {
    id,
    name: `Screenshot ${id}`,
    dataUrl: `blob:vorn://localhost/${id}`,
    timestamp: 10,
    width: 4,
    height: 3,
    annotations: [],
    ...extra,
  };
}

let mem: MemoryFs;
beforeEach(() => {
  mem = new MemoryFs();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("loading", () => {
  it("starts empty on first run and the first save writes the folders and a manifest", async () => {
    const lib = createScreenshotLibrary(mem.io());
    expect(await lib.loadScreenshotLibrary()).toEqual([]);
    expect(mem.dirs.has("library/images")).toBe(true);

    const moved = await lib.persistScreenshotLibrary([shot("a1", { originalBytes: png(4, 3) })]);
    expect(moved).toEqual([{ id: "a1", originalFilePath: `${BASE}/library/images/a1.png` }]);
    expect(mem.text("library/images/a1.png")).toBe("PNG 4x3");
    expect(mem.log.filter((l) => l.startsWith("read") || l.startsWith("fetch"))).toEqual([]);
    expect(mem.text("library/manifest.json")).toBe(
      JSON.stringify(
        {
          version: 1,
          screenshots: [
            { id: "a1", name: "Screenshot a1", timestamp: 10, width: 4, height: 3, annotations: [], imageRelativePath: "library/images/a1.png" },
          ],
        },
        null,
        2,
      ),
    );
  });

  it("rebuilds from the image files without a manifest, skipping other types and undecodable files", async () => {
    mem.put("library/images/A.PNG", png(10, 20), 2000);
    mem.put("library/images/b.png", png(30, 40), 3000);
    mem.put("library/images/c.jpg", png(1, 1), 4000);
    mem.put("library/images/broken.png", enc("garbage"), 5000);
    mem.put("library/images/nomtime.png", png(2, 2), null);
    mem.dirs.add("library/images");
    const list = await createScreenshotLibrary(mem.io()).loadScreenshotLibrary();
    expect(list.map((s) => [s.id, s.name, s.timestamp, s.width, s.height])).toEqual([
      ["nomtime", "Recovered nomtime", 99_000, 2, 2],
      ["b", "Recovered b", 3000, 30, 40],
      ["A", "Recovered A", 2000, 10, 20],
    ]);
    const a = list[2];
    expect(a.annotations).toEqual([]);
    expect(a.thumbnailDataUrl).toBeUndefined();
    expect(a.originalFilePath).toBe(`${BASE}/library/images/A.PNG`);
    expect(mem.files.has("library/manifest.json")).toBe(false);
  });

  const KEEP = { id: "keep", name: "Kept", timestamp: 7, width: 5, height: 6, annotations: [], imageRelativePath: "library/images/keep.png" };
  it.each([
    ["empty", ""],
    ["only white space", "  \n "],
    ["not JSON", "{"],
    ["a top-level list", JSON.stringify([KEEP])],
    ["screenshots as an object", JSON.stringify({ version: 1, screenshots: { keep: KEEP } })],
    ["no screenshots key", JSON.stringify({ version: 1 })],
    ["a number", "1"],
    ["null", "null"],
    ["numeric ids", JSON.stringify({ version: 1, screenshots: [{ ...KEEP, id: 12 }] })],
  ])("a manifest that is %s is kept aside and the library rebuilt from its images", async (_what, text) => {
    mem.put("library/manifest.json", enc(text));
    mem.put("library/images/keep.png", png(5, 6), 1234);
    mem.put("library/images/older.png", png(1, 2), 1000);
    const lib = createScreenshotLibrary(mem.io());
    const list = await lib.loadScreenshotLibrary();
    expect(list.map((s) => [s.id, s.name, s.timestamp, s.width, s.height])).toEqual([
      ["keep", "Recovered keep", 1234, 5, 6],
      ["older", "Recovered older", 1000, 1, 2],
    ]);
    expect(mem.text("library/manifest.corrupt-99000.json")).toBe(text);
    expect(mem.files.has("library/manifest.json")).toBe(false);

    await lib.persistScreenshotLibrary(list);
    expect(mem.manifest().screenshots.map((e: { id: string }) => e.id)).toEqual(["keep", "older"]);
    expect(mem.text("library/manifest.corrupt-99000.json")).toBe(text);
  });

  it("adopts images the manifest does not list, newest first after the listed ones", async () => {
    mem.put("library/manifest.json", enc(JSON.stringify({ version: 1, screenshots: [{ ...KEEP, timestamp: 1 }] })));
    mem.put("library/images/keep.png", png(5, 6), 100);
    mem.put("library/images/orphan-old.png", png(3, 3), 2000);
    mem.put("library/images/orphan-new.PNG", png(4, 4), 3000);
    mem.put("library/images/notes.txt", enc("x"), 4000);
    mem.put("library/images/bad name.png", png(1, 1), 5000);
    mem.put("library/images/broken.png", enc("garbage"), 6000);
    const list = await createScreenshotLibrary(mem.io()).loadScreenshotLibrary();
    expect(list.map((s) => [s.id, s.name])).toEqual([
      ["keep", "Kept"],
      ["orphan-new", "Recovered orphan-new"],
      ["orphan-old", "Recovered orphan-old"],
    ]);
    expect(list[1].originalFilePath).toBe(`${BASE}/library/images/orphan-new.PNG`);
    // A sound manifest stays where it is; nothing is checked file by file.
    expect(mem.files.has("library/manifest.json")).toBe(true);
    expect(mem.log.filter((l) => l.startsWith("exists library/images"))).toEqual([]);
  });

  it("keeps entries with unsafe paths under their own image, and skips bad ids, duplicates and missing images", async () => {
    const good = { id: "good-1", name: "G", timestamp: 5, width: 8, height: 9, captureMode: "region", capturePlatform: "linux", annotations: [{ id: "n", type: "rectangle" }], thumbnailDataUrl: "data:image/png;base64,AA==", imageRelativePath: "library/images/good-1.png" };
    mem.put(
      "library/manifest.json",
      enc(
        JSON.stringify({
          version: 1,
          screenshots: [
            { ...good, id: "../../evil", imageRelativePath: "library/images/evil.png" },
            { ...good, id: "ok", imageRelativePath: "../../../etc/passwd.png" },
            { ...good, id: "gone", imageRelativePath: "library/images/gone.png" },
            "not an object",
            good,
            good,
          ],
        }),
      ),
    );
    mem.put("library/images/good-1.png", png(8, 9));
    mem.put("library/images/ok.png", png(8, 9));
    const list = await createScreenshotLibrary(mem.io()).loadScreenshotLibrary();
    expect(list.map((s) => [s.id, s.originalFilePath])).toEqual([
      ["ok", `${BASE}/library/images/ok.png`],
      ["good-1", `${BASE}/library/images/good-1.png`],
    ]);
    expect(list[1]).toEqual({
      id: "good-1",
      name: "G",
      dataUrl: `asset://localhost/${encodeURIComponent(`${BASE}/library/images/good-1.png`)}`,
      thumbnailDataUrl: "data:image/png;base64,AA==",
      timestamp: 5,
      width: 8,
      height: 9,
      captureMode: "region",
      capturePlatform: "linux",
      annotations: [{ id: "n", type: "rectangle" }],
      originalFilePath: `${BASE}/library/images/good-1.png`,
    });
    // What was dropped is not lost: the manifest is kept aside before the next save replaces it.
    expect(mem.files.has("library/manifest.corrupt-99000.json")).toBe(true);
  });

  it("keeps an entry past the bounds out of the library and sets the manifest aside", async () => {
    const entry = (id: string, extra: Record<string, unknown> = {}) => ({ id, name: id, timestamp: 5, width: 8, height: 9, annotations: [], imageRelativePath: `library/images/${id}.png`, ...extra });
    const huge = entry("huge", { annotations: [{ id: "t", type: "text", x: 0, y: 0, text: "y".repeat(100_001) }] });
    const text = JSON.stringify({ version: 1, screenshots: [huge, entry("nan", { width: "wide", annotations: [{ id: "n", type: "arrow", x: 1, y: 1, points: [0, 1e300] }] }), entry("fine")] });
    mem.put("library/manifest.json", enc(text));
    for (const id of ["huge", "nan", "fine"]) mem.put(`library/images/${id}.png`, png(8, 9));
    const list = await createScreenshotLibrary(mem.io()).loadScreenshotLibrary();
    // The images stay (recovered without their marks); no annotation past the bounds is loaded.
    expect(list.find((s) => s.id === "fine")?.name).toBe("fine");
    expect(list.filter((s) => s.id !== "fine").map((s) => [s.id, s.annotations])).toEqual(expect.arrayContaining([["huge", []], ["nan", []]]));
    expect(mem.text("library/manifest.corrupt-99000.json")).toBe(text);
  });

  it("takes away a link in place of its folders, sets aside the manifest that named files behind it, and adopts nothing there", async () => {
    const text = JSON.stringify({ version: 1, screenshots: [{ ...KEEP, thumbnailFile: "keep.abc.png" }] });
    mem.put("library/manifest.json", enc(text));
    // What the link leads to: the user's pictures.
    mem.put("library/images/family.png", png(2, 2), 100);
    mem.put("library/images/keep.png", png(2, 2), 100);
    const io = mem.io();
    const removed: string[] = [];
    const linked = new Set(["images", "thumbnails"]);
    const library = createScreenshotLibrary({
      ...io,
      readDir: async (p) =>
        p === "library" ? [...linked].map((name) => ({ name, isFile: false, isDirectory: false, isSymlink: true })) : io.readDir(p),
      remove: async (p) => {
        removed.push(p);
        const name = p.slice("library/".length);
        if (!linked.delete(name)) return io.remove(p);
        // The link goes, and with it the view of the files behind it; they stay where they are.
        for (const k of [...mem.files.keys()]) if (k.startsWith(`${p}/`)) mem.files.delete(k);
      },
    });
    const list = await library.loadScreenshotLibrary();
    expect(removed).toEqual(["library/images", "library/thumbnails", "library/manifest.json"]);
    expect(list).toEqual([]);
    expect(mem.text("library/manifest.corrupt-99000.json")).toBe(text);
    expect(mem.files.has("library/manifest.json")).toBe(false);
  });

  it("takes in the images when the manifest cannot be read (no regular file, past the cap)", async () => {
    mem.put("library/images/old.png", png(3, 3), 100);
    const io = mem.io();
    const library = createScreenshotLibrary({
      ...io,
      exists: async (p) => p === "library/manifest.json" || io.exists(p),
      readFile: async (p) => (p === "library/manifest.json" ? Promise.reject("Failed to read file manifest.json: not a regular file") : io.readFile(p)),
    });
    const list = await library.loadScreenshotLibrary();
    expect(list.map((s) => s.name)).toEqual(["Recovered old"]);
    await library.persistScreenshotLibrary(list);
    expect(mem.manifest().screenshots.map((e: { id: string }) => e.id)).toEqual(["old"]);
  });

  it("leaves an image written since the page started to its capture's hand-off, not to recovery", async () => {
    mem.put("library/manifest.json", enc(JSON.stringify({ version: 1, screenshots: [] })));
    mem.put("library/images/lost.png", png(2, 2), 1000);
    mem.put("library/images/this-run.png", png(2, 2), 99_500);
    const list = await createScreenshotLibrary(mem.io()).loadScreenshotLibrary();
    expect(list.map((s) => s.id)).toEqual(["lost"]);
  });

  it("recovers an image a run cut short wrote the moment before this one started", async () => {
    mem.put("library/manifest.json", enc(JSON.stringify({ version: 1, screenshots: [] })));
    mem.put("library/images/killed.png", png(2, 2), 98_300);
    mem.put("library/images/this-run.png", png(2, 2), 98_700);
    const list = await createScreenshotLibrary({ ...mem.io(), processStartedAt: () => 98_600 }).loadScreenshotLibrary();
    expect(list.map((s) => s.id)).toEqual(["killed"]);
  });

  it("grants a capture's library file once, only as the native writer names it and for a new id", async () => {
    const entry = { id: "11111111-1111-4111-8111-111111111111", name: "old", timestamp: 5, width: 8, height: 9, annotations: [] };
    mem.put("library/manifest.json", enc(JSON.stringify({ version: 1, screenshots: [entry] })));
    mem.put(`library/images/${entry.id}.png`, png(8, 9));
    const lib = createScreenshotLibrary(mem.io());
    const fresh = "2a2b2c2d-2222-4222-8222-22222222abcd";
    const file = (id: string) => `${BASE}/library/images/${id}.png`;
    // Asked before the load is done, a claim waits for it and so knows every loaded id.
    const early = lib.claimLibraryFile(entry.id, file(entry.id));
    await lib.loadScreenshotLibrary();
    expect(await early).toBeNull();
    expect(await lib.claimLibraryFile(fresh, `/home/u/Pictures/library/images/${fresh}.png`)).toBeNull();
    expect(await lib.claimLibraryFile("plain-name", file("plain-name"))).toBeNull();
    expect(await lib.claimLibraryFile(fresh.toUpperCase(), file(fresh.toUpperCase()))).toBeNull();
    expect(await lib.claimLibraryFile(fresh, file(fresh))).toEqual({ id: fresh, path: file(fresh) });
    expect(await lib.claimLibraryFile(fresh, file(fresh))).toBeNull();
  });

  it("loads a 300-entry library with every entry and its annotations", async () => {
    const entries = Array.from({ length: 300 }, (_, i) => ({
      id: `shot-${i}`,
      name: `Screenshot ${i}`,
      timestamp: 10_000 - i,
      width: 1920,
      height: 1080,
      captureMode: "fullscreen",
      annotations: [{ id: `a${i}`, type: "step", stepNumber: i + 1, x: i, y: i }],
      thumbnailDataUrl: `data:image/jpeg;base64,${btoa(`T${i}`)}`,
      imageRelativePath: `library/images/shot-${i}.png`,
    }));
    mem.put("library/manifest.json", enc(JSON.stringify({ version: 1, screenshots: entries }, null, 2)));
    for (const e of entries) mem.put(e.imageRelativePath, png(1920, 1080));
    const lib = createScreenshotLibrary(mem.io());
    const list = await lib.loadScreenshotLibrary();
    expect(list.map((s) => [s.id, s.annotations, s.thumbnailDataUrl])).toEqual(entries.map((e) => [e.id, e.annotations, e.thumbnailDataUrl]));
    expect(mem.log.filter((l) => !l.startsWith("read library/manifest"))).toEqual(["exists library/manifest.json"]);

    // The first save moves the inline thumbnails into files; the manifest keeps their names only.
    mem.log = [];
    await lib.persistScreenshotLibrary(list);
    expect(mem.log.filter((l) => l.startsWith("write library/thumbnails/"))).toHaveLength(300);
    const saved = mem.manifest().screenshots;
    expect(saved.map((e: Record<string, unknown>) => [e.id, e.annotations, "thumbnailDataUrl" in e])).toEqual(entries.map((e) => [e.id, e.annotations, false]));
    for (const [i, e] of saved.entries()) expect(mem.text(`library/thumbnails/${e.thumbnailFile}`)).toBe(`T${i}`);
    // The thumbnails as files once more; the store lets go of their data: URLs.
    const swapped = list.map(({ thumbnailDataUrl: _t, ...rest }) => ({ ...rest, thumbnailFile: `${BASE}/library/thumbnails/${saved.find((e: { id: string }) => e.id === rest.id).thumbnailFile}` }));
    expect(lib.takeSavedThumbnails().map((t) => t.thumbnailFile)).toEqual(swapped.map((r) => r.thumbnailFile));
    mem.log = [];
    await lib.persistScreenshotLibrary(swapped);
    expect(mem.log).toEqual([]);
    // One new capture writes its image and the manifest, re-serialising no other entry.
    const moved = await lib.persistScreenshotLibrary([shot("new", { originalBytes: png(4, 3) }), ...swapped]);
    expect(moved).toEqual([{ id: "new", originalFilePath: `${BASE}/library/images/new.png` }]);
    expect(mem.log).toEqual(["write library/images/new.png", "write library/manifest.json"]);
    expect(mem.manifest().screenshots).toEqual([expect.objectContaining({ id: "new" }), ...saved]);

    // The next start reads the thumbnails from their files.
    const again = await createScreenshotLibrary(mem.io()).loadScreenshotLibrary();
    expect(again.slice(1).map((r) => [r.id, r.thumbnailDataUrl, r.thumbnailFile])).toEqual(swapped.map((r) => [r.id, undefined, r.thumbnailFile]));
  });
});

describe("saving", () => {
  it("answers a capture whose file the program already wrote once, without writing it, so the store can let its copy go", async () => {
    const lib = createScreenshotLibrary(mem.io());
    await lib.loadScreenshotLibrary();
    mem.put("library/images/native.png", png(4, 3));
    mem.log = [];
    const s = shot("native", { originalFilePath: `${BASE}/library/images/native.png` });
    expect(await lib.persistScreenshotLibrary([s])).toEqual([{ id: "native", originalFilePath: `${BASE}/library/images/native.png` }]);
    expect(await lib.persistScreenshotLibrary([{ ...s, annotations: [] }])).toEqual([]);
    expect(mem.log.filter((l) => l.includes("images/"))).toEqual([]);
    expect(mem.manifest().screenshots.map((e: { id: string }) => e.id)).toEqual(["native"]);
  });

  it("takes bytes from the first source that has them and writes only what is not in place", async () => {
    const lib = createScreenshotLibrary(mem.io());
    await lib.loadScreenshotLibrary();
    mem.put("tmp-scroll.png", png(1, 1));
    mem.put("library/images/inplace.png", png(2, 2));
    const records = [
      shot("blobonly"),
      shot("fromfile", { originalFilePath: `${BASE}/tmp-scroll.png` }),
      shot("inplace", { originalFilePath: `${BASE}/library/images/inplace.png`, thumbnailDataUrl: "blob:thumb" }),
      shot("dataurl", { dataUrl: `data:image/png;base64,${btoa("PNG 3x3")}`, captureMode: "window", thumbnailDataUrl: "data:image/png;base64,BB==" }),
    ];
    const moved = await lib.persistScreenshotLibrary(records);
    // "inplace" is not written, but answered: its image has come into the library.
    expect(moved.map((m) => m.id)).toEqual(["blobonly", "fromfile", "inplace", "dataurl"]);
    expect(mem.text("library/images/blobonly.png")).toBe("PNG 7x7");
    expect(mem.text("library/images/fromfile.png")).toBe("PNG 1x1");
    expect(mem.text("library/images/dataurl.png")).toBe("PNG 3x3");
    expect(mem.log).not.toContain("write library/images/inplace.png");

    const entries = mem.manifest().screenshots;
    expect(entries.map((e: { id: string }) => e.id)).toEqual(["blobonly", "fromfile", "inplace", "dataurl"]);
    expect(entries[2]).not.toHaveProperty("thumbnailDataUrl");
    expect(entries[2]).not.toHaveProperty("thumbnailFile");
    expect(entries[3].thumbnailFile).toMatch(/^dataurl\.[0-9a-z]+\.png$/);
    expect(mem.text(`library/thumbnails/${entries[3].thumbnailFile}`)).toBe(atob("BB=="));
    expect(Object.keys(entries[3])).toEqual(["id", "name", "timestamp", "width", "height", "captureMode", "annotations", "thumbnailFile", "imageRelativePath"]);
    // No image bytes in the manifest.
    expect(mem.text("library/manifest.json")).not.toMatch(/base64|data:/);
    expect(entries[0]).not.toHaveProperty("captureMode");

    // Its library file removed: written again from the next source.
    mem.files.delete("library/images/inplace.png");
    mem.log = [];
    await lib.persistScreenshotLibrary([{ ...records[2], originalBytes: png(2, 2) }]);
    expect(mem.text("library/images/inplace.png")).toBe("PNG 2x2");
  });

  it("writes card-sized thumbnails, compacting each large one once, in the layout of a whole-manifest write", async () => {
    const lib = createScreenshotLibrary(mem.io());
    const big = `data:image/png;base64,${"A".repeat(30_000)}`;
    const small = "data:image/png;base64,BB==";
    const notes = [{ id: "n1", type: "arrow", points: [1, 2, 3, 4], dash: [4, 2] }] as unknown as Screenshot["annotations"];
    const a = shot("a", { originalBytes: png(1, 1), thumbnailDataUrl: big, annotations: notes });
    const b = shot("b", { originalBytes: png(1, 1), thumbnailDataUrl: small, captureMode: "region" });
    await lib.persistScreenshotLibrary([a, b]);
    const [fa, fb] = mem.manifest().screenshots.map((e: { thumbnailFile: string }) => e.thumbnailFile);
    expect([fa, fb]).toEqual([expect.stringMatching(/^a\.[0-9a-z]+\.jpg$/), expect.stringMatching(/^b\.[0-9a-z]+\.png$/)]);
    expect(mem.text(`library/thumbnails/${fa}`)).toBe(`small${big.length}`);
    expect(mem.text("library/manifest.json")).toBe(
      JSON.stringify({ version: 1, screenshots: [manifestEntryOf(a, undefined, fa), manifestEntryOf(b, undefined, fb)] }, null, 2),
    );
    // An edit of one record re-serialises it alone; the large thumbnail is not compacted again.
    mem.log = [];
    await lib.persistScreenshotLibrary([{ ...a, name: "renamed", originalFilePath: `${BASE}/library/images/a.png` }, b]);
    expect(mem.log.filter((l) => l.startsWith("compact") || l.startsWith("write library/thumbnails"))).toEqual([]);
    expect(mem.manifest().screenshots.map((e: { name: string; thumbnailFile: string }) => [e.name, e.thumbnailFile])).toEqual([
      ["renamed", fa],
      ["Screenshot b", fb],
    ]);
    // A new picture of a record gets a new file; the old one goes once the manifest names the new.
    await lib.persistScreenshotLibrary([{ ...b, thumbnailDataUrl: "data:image/png;base64,CC==" }]);
    const [fb2] = mem.manifest().screenshots.map((e: { thumbnailFile: string }) => e.thumbnailFile);
    expect(fb2).not.toBe(fb);
    expect(mem.files.has(`library/thumbnails/${fb}`)).toBe(false);
    await lib.deleteLibraryImage("b");
    expect(mem.files.has(`library/thumbnails/${fb2}`)).toBe(false);
  });

  it("shrinks loaded large thumbnails over several saves within a time budget each", async () => {
    let clock = 0;
    const lib = createScreenshotLibrary({ ...mem.io(), now: () => (clock += 1000) });
    const big = (i: number) => `data:image/png;base64,${String(i).repeat(30_000)}`;
    const list = [1, 2, 3].map((i) => shot(`t${i}`, { originalBytes: png(1, 1), thumbnailDataUrl: big(i) }));
    const thumbs = () => mem.manifest().screenshots.map((e: { thumbnailFile?: string }) => Boolean(e.thumbnailFile?.endsWith(".jpg")));
    await lib.persistScreenshotLibrary(list);
    expect(thumbs()).toEqual([true, false, false]);
    expect(lib.wantsAnotherSave()).toBe(true);
    await lib.persistScreenshotLibrary(list);
    await lib.persistScreenshotLibrary(list);
    expect(thumbs()).toEqual([true, true, true]);
    expect(lib.wantsAnotherSave()).toBe(false);
  });

  it("a quit during a long save puts new images on disk without waiting for it", async () => {
    const lib = createScreenshotLibrary(mem.io());
    let release!: () => void;
    mem.writeGate = (rel) => (rel === "library/manifest.json" ? new Promise<void>((r) => (release = r)) : Promise.resolve());
    const run = lib.persistScreenshotLibrary([shot("old", { originalBytes: png(1, 1) })]);
    await vi.waitFor(() => expect(mem.log).toContain("write library/manifest.json"));
    const moved = await lib.saveNewImages([shot("late", { originalBytes: png(2, 2) }), shot("old", { originalBytes: png(1, 1) })]);
    expect(mem.text("library/images/late.png")).toBe("PNG 2x2");
    expect(moved.map((m) => m.id)).toEqual(["late", "old"]);
    release();
    await run;
    // The save after it finds the image written and does not write it again.
    mem.writeGate = null;
    mem.log = [];
    await lib.persistScreenshotLibrary([shot("late", { originalBytes: png(2, 2) })]);
    expect(mem.log).toEqual(["write library/manifest.json"]);
  });

  it("a save of a granted capture sends the manifest before it first waits, once, and an image gone since is dropped after", async () => {
    const old = { id: "old", name: "old", timestamp: 5, width: 8, height: 9, annotations: [] };
    mem.put("library/manifest.json", enc(JSON.stringify({ version: 1, screenshots: [old] })));
    mem.put("library/images/old.png", png(8, 9));
    const io = mem.io();
    const calls: string[] = [];
    const traced: LibraryIo = {
      ...io,
      mkdirAll: (p) => (calls.push(`mkdir ${p}`), io.mkdirAll(p)),
      readDir: (p) => (calls.push(`list ${p}`), io.readDir(p)),
      exists: (p) => (calls.push(`exists ${p}`), io.exists(p)),
      writeFile: (p, b) => (calls.push(`write ${p}`), io.writeFile(p, b)),
    };
    const lib = createScreenshotLibrary(traced);
    const [loaded] = await lib.loadScreenshotLibrary();
    const id = "3a3b3c3d-3333-4333-8333-33333333abcd";
    const path = `${BASE}/library/images/${id}.png`;
    mem.put(`library/images/${id}.png`, png(4, 3));
    expect(await lib.claimLibraryFile(id, path)).toEqual({ id, path });
    await lib.persistScreenshotLibrary([loaded]);
    // Removed by hand while the program runs.
    mem.files.delete("library/images/old.png");
    calls.length = 0;
    const run = lib.persistScreenshotLibrary([shot(id, { originalFilePath: path }), loaded]);
    // Sent before the save first waits: nothing the page does next can hold it up.
    expect(calls).toEqual(["write library/manifest.json"]);
    await run;
    expect(calls.filter((c) => c.startsWith("write"))).toEqual(["write library/manifest.json"]);
    expect(mem.manifest().screenshots.map((e: { id: string }) => e.id)).toEqual([id, "old"]);
    expect(lib.wantsAnotherSave()).toBe(true);
    await lib.persistScreenshotLibrary([shot(id, { originalFilePath: path }), loaded]);
    expect(mem.manifest().screenshots.map((e: { id: string }) => e.id)).toEqual([id]);
    expect(lib.wantsAnotherSave()).toBe(false);
  });

  it("leaves out a record without any image source and still writes the manifest", async () => {
    const lib = createScreenshotLibrary(mem.io());
    const lost = shot("lost", { dataUrl: "asset://localhost/x", originalFilePath: `${BASE}/library/images/lost.png` });
    await lib.persistScreenshotLibrary([shot("fine", { originalBytes: png(1, 1) }), lost]);
    expect(mem.manifest().screenshots.map((e: { id: string }) => e.id)).toEqual(["fine"]);
  });

  it("fails without touching the manifest when an image cannot be written", async () => {
    const io = mem.io();
    mem.put("library/manifest.json", enc("previous"));
    const lib = createScreenshotLibrary({ ...io, writeFile: async () => Promise.reject("disk full") });
    await expect(lib.persistScreenshotLibrary([shot("a", { originalBytes: png(1, 1) })])).rejects.toBe("disk full");
    expect(mem.text("library/manifest.json")).toBe("previous");
  });

  it("does not bring back an image deleted while a save is writing it", async () => {
    const lib = createScreenshotLibrary(mem.io());
    let release!: () => void;
    const started = new Promise<void>((startedResolve) => {
      mem.writeGate = (rel) =>
        rel === "library/images/victim.png"
          ? new Promise<void>((r) => {
              release = r;
              startedResolve();
            })
          : Promise.resolve();
    });
    const run = lib.persistScreenshotLibrary([shot("victim", { originalBytes: png(1, 1) }), shot("other", { originalBytes: png(1, 1) })]);
    await started;
    await lib.deleteLibraryImage("victim").catch(() => undefined);
    release();
    const moved = await run;
    expect(moved.map((m) => m.id)).toEqual(["other"]);
    expect(mem.files.has("library/images/victim.png")).toBe(false);
    expect(mem.manifest().screenshots.map((e: { id: string }) => e.id)).toEqual(["other"]);

    // A later save of a list that still holds it (the store updates after) keeps it out too.
    await lib.persistScreenshotLibrary([shot("victim", { originalBytes: png(1, 1) })]);
    expect(mem.files.has("library/images/victim.png")).toBe(false);
  });

  it("deletes an existing image and ignores a missing one", async () => {
    const lib = createScreenshotLibrary(mem.io());
    mem.put("library/images/z.png", png(1, 1));
    await lib.deleteLibraryImage("z");
    await lib.deleteLibraryImage("z");
    expect(mem.files.has("library/images/z.png")).toBe(false);
    expect(mem.log.filter((l) => l.startsWith("remove"))).toEqual(["remove library/images/z.png"]);
  });
});
