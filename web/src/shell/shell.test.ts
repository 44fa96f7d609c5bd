import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../../test/support/fakeShell";
import { bringToFront, emit, emitTo, getCurrentWindow, getCurrentWindowLabel, invoke, isInShell, listen, subscribe } from ".";

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.restore();
  shell = null;
});

function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("invoke", () => {
  it("sends one JSON text {name, args} and parses the JSON answer", async () => {
    shell = installFakeShell((name) => (name === "get_app_info" ? { version: "0.1.37", appImage: false } : null));
    expect(await invoke("get_app_info")).toEqual({ version: "0.1.37", appImage: false });
    await invoke("capture_screen", { mode: "monitor" });
    expect(shell.calls).toEqual([
      { name: "get_app_info", args: {} },
      { name: "capture_screen", args: { mode: "monitor" } },
    ]);
  });

  it("rejects with the plain error text, not an Error object", async () => {
    shell = installFakeShell(() => {
      throw "Command Get_App_Info not found";
    });
    await expect(invoke("Get_App_Info")).rejects.toBe("Command Get_App_Info not found");
  });

  it("rejects with a text outside the shell", async () => {
    expect(isInShell()).toBe(false);
    await expect(invoke("get_app_info")).rejects.toBeTypeOf("string");
    expect(() => getCurrentWindowLabel()).toThrow();
  });
});

describe("events", () => {
  it("subscribes natively once per event and unsubscribes when the last handler goes", async () => {
    shell = installFakeShell();
    const got: unknown[] = [];
    const un1 = await listen("shortcut-triggered", (e) => got.push(["a", e.payload]));
    const un2 = await listen("shortcut-triggered", (e) => got.push(["b", e.payload]));
    shell.fire("shortcut-triggered", "region");
    shell.fire("other-event", 1);
    expect(got).toEqual([["a", "region"], ["b", "region"]]);
    expect(shell.names().filter((n) => n === "plugin:event|listen")).toHaveLength(1);
    un1();
    un1();
    expect(shell.subscribed.has("shortcut-triggered")).toBe(true);
    un2();
    await Promise.resolve();
    expect(shell.subscribed.has("shortcut-triggered")).toBe(false);
    shell.fire("shortcut-triggered", "x");
    expect(got).toHaveLength(2);
  });

  it("a refused subscription rejects and keeps no handler", async () => {
    shell = installFakeShell((name) => {
      if (name === "plugin:event|listen") throw "event.listen not allowed";
      return null;
    });
    let called = false;
    await expect(listen("x", () => (called = true))).rejects.toBe("event.listen not allowed");
    shell.fire("x", 1);
    expect(called).toBe(false);
  });

  it("subscribe: a registration that completes after dispose is removed and never delivers", async () => {
    const gate = deferred();
    shell = installFakeShell(async (name) => {
      if (name === "plugin:event|listen") await gate.promise;
      return null;
    });
    let calls = 0;
    const sub = subscribe("native-screenshot-captured", () => calls++);
    sub.dispose();
    shell.fire("native-screenshot-captured", {});
    gate.resolve(null);
    expect(await sub.ready).toBe(false);
    await Promise.resolve();
    shell.fire("native-screenshot-captured", {});
    expect(calls).toBe(0);
    expect(shell.names()).toContain("plugin:event|unlisten");
    expect(shell.subscribed.size).toBe(0);
  });

  it("emit and emitTo go through the event service", async () => {
    shell = installFakeShell();
    await emit("region-cancelled", {});
    await emitTo("overlay-1", "overlay-drag-end");
    expect(shell.calls).toEqual([
      { name: "plugin:event|emit", args: { event: "region-cancelled", payload: {} } },
      { name: "plugin:event|emit_to", args: { target: "overlay-1", event: "overlay-drag-end", payload: null } },
    ]);
  });
});

describe("window", () => {
  it("addresses the page's own window by label", async () => {
    shell = installFakeShell(() => null, "overlay-2");
    const win = getCurrentWindow();
    expect(win.label).toBe("overlay-2");
    await win.minimize();
    await win.toggleMaximize();
    await win.startDragging();
    await bringToFront(win);
    expect(shell.calls.map((c) => [c.name, c.args.label])).toEqual([
      ["plugin:window|minimize", "overlay-2"],
      ["plugin:window|toggle_maximize", "overlay-2"],
      ["plugin:window|start_dragging", "overlay-2"],
      ["plugin:window|show", "overlay-2"],
      ["plugin:window|unminimize", "overlay-2"],
      ["plugin:window|set_focus", "overlay-2"],
    ]);
  });
});
