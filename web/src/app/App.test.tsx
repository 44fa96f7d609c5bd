import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../../test/support/fakeShell";
import { App } from "./App";

vi.mock("../overlay/OverlayApp", () => ({ OverlayApp: () => <div data-testid="overlay-app" /> }));
vi.mock("./MainLayout", () => ({ MainLayout: () => <div data-testid="main-layout" /> }));
vi.mock("../library/screenshotLibrary", () => ({
  loadScreenshotLibrary: async () => [],
  persistScreenshotLibrary: async () => [],
  deleteLibraryImage: async () => undefined,
  revokeScreenshotUrls: () => undefined,
}));

let shell: FakeShell | null = null;
afterEach(() => {
  cleanup();
  shell?.restore();
  shell = null;
  document.documentElement.style.backgroundColor = "";
  document.body.style.backgroundColor = "";
});

describe("App by window label", () => {
  it("an overlay window shows only the overlay view on a transparent page", async () => {
    shell = installFakeShell(() => null, "overlay-3");
    const { queryByTestId, container } = render(<App />);
    await act(async () => undefined);
    expect(queryByTestId("overlay-app")).toBeTruthy();
    expect(queryByTestId("main-layout")).toBeNull();
    expect(container.querySelector("header")).toBeNull();
    expect(document.body.style.backgroundColor).toBe("transparent");
    expect(document.documentElement.style.backgroundColor).toBe("transparent");
  });

  it.each([["main"], [null]])("label %s (null: lookup fails) shows the main interface with the logo", async (label) => {
    if (label) shell = installFakeShell(() => null, label);
    const { queryByTestId, getByAltText } = render(<App />);
    await act(async () => undefined);
    expect(queryByTestId("main-layout")).toBeTruthy();
    expect(queryByTestId("overlay-app")).toBeNull();
    expect(getByAltText("VornScreenshot").getAttribute("src")).toMatch(/logo/);
  });
});
