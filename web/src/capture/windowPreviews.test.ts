import { beforeEach, describe, expect, it, vi } from "vitest";
import { WindowSelectorModel, capturableWindows, type WindowPreviewDeps, type WindowSelectorState } from "./windowPreviews";

const win = (id: number, title = `w${id}`) => ({ id, title, x: id, y: 2 * id, width: 100, height: 50 });

interface Pending {
  id: number;
  resolve: () => void;
  reject: (e: unknown) => void;
}

function setup(windows: unknown = Array.from({ length: 40 }, (_, i) => win(i + 1))) {
  const pending: Pending[] = [];
  const revoked: string[] = [];
  const order: string[] = [];
  let n = 0;
  const deps: WindowPreviewDeps = {
    invoke: vi.fn(async (name: string, args?: Record<string, unknown>) => {
      if (name !== "capture_window") order.push(name);
      if (name === "get_windows") {
        if (windows instanceof Error) throw windows.message;
        return windows;
      }
      if (name === "forget_window_pictures") return null;
      order.push(`capture ${args!.windowId}`);
      return new Promise((resolve, reject) => {
        pending.push({ id: args!.windowId as number, resolve: () => resolve({ data: [1, 2, 3], width: 10, height: 5 }), reject });
      });
    }),
    objectUrl: () => `blob:${++n}`,
    revokeUrl: (u) => revoked.push(u),
    stepAside: vi.fn(async () => void order.push("aside")),
    stepBack: vi.fn(async () => void order.push("back")),
  };
  let state!: WindowSelectorState;
  const model = new WindowSelectorModel(deps, (s) => (state = s));
  return { model, deps, pending, revoked, order, get: () => state };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const captures = (d: WindowPreviewDeps) => (d.invoke as ReturnType<typeof vi.fn>).mock.calls.filter((c) => c[0] === "capture_window").length;
const settleAll = async (t: ReturnType<typeof setup>) => {
  for (let i = 0; i < 50 && t.pending.some((p) => !("done" in p)); i++) {
    for (const p of t.pending.filter((q) => !("done" in q))) {
      (p as Pending & { done?: boolean }).done = true;
      p.resolve();
    }
    await flush();
  }
  await flush();
};

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("window selector loading", () => {
  it("never lists the main window or a blank title", () => {
    expect(capturableWindows([win(1, "Vorn Screenshot"), win(2, "   "), win(3, "xterm")]).map((w) => w.id)).toEqual([3]);
  });

  it("previews the first 36 windows, three at a time, in list order", async () => {
    const t = setup();
    await t.model.load();
    await flush();
    expect(t.get().windows).toHaveLength(40);
    expect(t.get().previewsLoading).toBe(true);
    expect(t.get().previews.size).toBe(36);
    expect(t.get().previews.has(37)).toBe(false);
    expect(t.pending.map((p) => p.id)).toEqual([1, 2, 3]);

    t.pending[1].reject("gone");
    await flush();
    expect(t.get().previews.get(2)).toEqual({ status: "error" });
    expect(t.pending.map((p) => p.id)).toEqual([1, 2, 3, 4]);
    t.pending[0].resolve();
    await flush();
    expect(t.get().previews.get(1)).toEqual({ status: "ready", src: "blob:1", width: 10, height: 5 });

    while (t.pending.some((p) => p.id < 37 && !("done" in p))) {
      const open = t.pending.filter((p) => !("done" in p));
      if (open.length === 0) break;
      for (const p of open) {
        (p as Pending & { done?: boolean }).done = true;
        p.resolve();
      }
      await flush();
    }
    expect(captures(t.deps)).toBe(36);
    expect(t.get().previewsLoading).toBe(false);
  });

  it("closing while previews load starts no further captures and releases late results", async () => {
    const t = setup();
    await t.model.load();
    await flush();
    t.model.close();
    for (const p of t.pending) p.resolve();
    await flush();
    expect(captures(t.deps)).toBe(3);
    expect(t.get().windows).toEqual([]);
    expect(t.revoked.sort()).toEqual(["blob:1", "blob:2", "blob:3"]);
  });

  it("refresh drops the old workers and starts the new list's previews", async () => {
    const t = setup();
    await t.model.load();
    await flush();
    const old = [...t.pending];
    const reload = t.model.load();
    for (const p of old) p.resolve();
    await reload;
    await flush();
    // Three old captures finished and were discarded; the new list started its own three.
    expect(captures(t.deps)).toBe(6);
    expect(t.pending.slice(3).map((p) => p.id)).toEqual([1, 2, 3]);
    expect([...t.get().previews.values()].every((p) => p.status === "loading")).toBe(true);
  });

  it("a failing window list shows the empty state", async () => {
    const t = setup(new Error("no X"));
    await t.model.load();
    expect(t.get()).toMatchObject({ windows: [], loading: false });
  });

  it("takes every preview with the main window aside and brings it forward after the last", async () => {
    const t = setup([win(1), win(2), win(3), win(4)]);
    await t.model.load();
    await flush();
    await settleAll(t);
    expect(t.order).toEqual(["get_windows", "aside", "capture 1", "capture 2", "capture 3", "capture 4", "back"]);
    // With nothing to preview, or no list at all, the selector still comes forward.
    for (const list of [[], new Error("no X")]) {
      const e = setup(list);
      await e.model.load();
      await flush();
      expect(e.order).toEqual(["get_windows", "back"]);
    }
  });

  it("closing ends the session: the native side lets go of its pictures, also of a preview that lands later", async () => {
    const t = setup([win(1), win(2)]);
    await t.model.load();
    await flush();
    t.model.close();
    expect(t.order.filter((o) => o === "forget_window_pictures")).toHaveLength(1);
    await settleAll(t);
    expect(t.order.slice(-1)).toEqual(["forget_window_pictures"]);
    expect(t.order).not.toContain("back");
    // A selector that never opened has nothing to let go of.
    const never = setup();
    never.model.close();
    never.model.dispose();
    expect(never.order).toEqual([]);
  });
});
