import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../test/support/fakeShell";
import { guardedIo } from "./toolbarDeps";

describe("the toolbar's file writes", () => {
  let shell: FakeShell;
  const fetchMock = vi.fn(async () => new Response("null", { status: 200 }));
  beforeEach(() => {
    shell = installFakeShell(() => null);
    fetchMock.mockClear();
    vi.stubGlobal("fetch", fetchMock);
  });
  afterEach(() => {
    shell.restore();
    vi.unstubAllGlobals();
  });

  it("never write an empty image", async () => {
    await expect(guardedIo.writeFile("/home/u/Downloads/x.png", new Uint8Array())).rejects.toThrow("The exported image is empty");
    expect(fetchMock).not.toHaveBeenCalled();
    expect(shell.names()).not.toContain("plugin:fs|write_file");
    await guardedIo.writeFile("/home/u/Downloads/x.png", new Uint8Array([137, 80])).catch(() => {});
    expect(fetchMock.mock.calls.length + shell.names().filter((n) => n.includes("write")).length).toBeGreaterThan(0);
  });
});
