import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../../test/support/fakeShell";
import {
  DOWNLOAD_PAGE_URL,
  PENDING_RESTART_KEY,
  START_CHECK_DELAY_MS,
  UPDATE_CHECK_INTERVAL_MS,
  UpdateBanner,
} from "./UpdateBanner";

let shell: FakeShell | undefined;

interface Native {
  appImage: boolean;
  version: string;
  /** Answer of each updater check, in turn (the last one repeats); a thrown text fails it. */
  checks: (() => unknown)[];
  /** Progress events the download sends before it answers; a text fails the install. */
  download: [string, unknown][] | string;
  /** When set, the download holds after its events until this settles. */
  gate?: Promise<unknown>;
  restartFails?: boolean;
}

function start(native: Partial<Native> = {}) {
  const n: Native = { appImage: true, version: "0.1.37", checks: [() => null], download: [], ...native };
  let checkNo = 0;
  shell = installFakeShell(async (name, args) => {
    switch (name) {
      case "get_app_info":
        return { platform: "linux", appImage: n.appImage, version: n.version };
      case "plugin:app|version":
        return n.version;
      case "plugin:updater|check": {
        const answer = n.checks[Math.min(checkNo, n.checks.length - 1)];
        checkNo += 1;
        return answer();
      }
      case "plugin:updater|download_and_install": {
        if (typeof n.download === "string") throw n.download;
        for (const [event, data] of n.download) shell!.fire("updater-progress", { rid: args.rid, event, data });
        await n.gate;
        return null;
      }
      case "plugin:process|restart":
        if (n.restartFails) throw "restart refused";
        return null;
      default:
        return null;
    }
  });
  render(<UpdateBanner />);
}

const flush = () =>
  act(async () => {
    for (let i = 0; i < 12; i++) await Promise.resolve();
  });
const advance = async (ms: number) => {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await flush();
};
/** What the user sees: the first line, the second line and the buttons. */
function shown() {
  const strip = screen.queryByTestId("update-banner");
  if (!strip) return null;
  return {
    text: screen.getByTestId("update-banner-text").textContent,
    ...(screen.queryByTestId("update-banner-error") ? { error: screen.getByTestId("update-banner-error").textContent } : {}),
    buttons: [...strip.querySelectorAll("button")].map((b) => b.textContent),
  };
}
const click = async (label: string) => {
  fireEvent.click(screen.getByRole("button", { name: label }));
  await flush();
};
const tray = async () => {
  act(() => shell!.fire("check-for-updates", null));
  await flush();
};
const count = (name: string) => shell!.names().filter((n) => n === name).length;
const failures = () =>
  shell!.calls.filter((c) => c.name === "record_diagnostic_event" && c.args.event === "update_failed").length;
const update = (version = "0.1.38", rid = 7) => () => ({ rid, version, currentVersion: "0.1.37" });

beforeEach(() => {
  vi.useFakeTimers();
  window.localStorage.clear();
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  shell?.restore();
  shell = undefined;
  vi.useRealTimers();
});

describe("UpdateBanner", () => {
  it("outside the shell does nothing at all", async () => {
    render(<UpdateBanner />);
    await advance(START_CHECK_DELAY_MS * 2);
    expect(shown()).toBeNull();
  });

  it("an AppImage without a newer version shows nothing; the tray check shows checking, then up to date", async () => {
    let answer!: (v: unknown) => void;
    start({ checks: [() => null, () => new Promise((r) => (answer = r))] });
    await advance(START_CHECK_DELAY_MS);
    expect(count("plugin:updater|check")).toBe(1);
    expect(shell!.calls.find((c) => c.name === "plugin:updater|check")!.args).toEqual({ timeout: 20000, automatic: true });
    expect(shown()).toBeNull();
    await tray();
    expect(shown()).toEqual({ text: "Checking for updates…", buttons: [] });
    answer(null);
    await flush();
    expect(shown()).toEqual({ text: "VornScreenshot is up to date.", buttons: ["Dismiss"] });
    await click("Dismiss");
    expect(shown()).toBeNull();
  });

  it("another Linux install never asks the endpoint; the tray check offers the download page", async () => {
    start({ appImage: false });
    await advance(START_CHECK_DELAY_MS);
    act(() => void window.dispatchEvent(new Event("focus")));
    await flush();
    expect(shown()).toBeNull();
    await tray();
    expect(shown()).toEqual({
      text: "This Linux package uses manual updates. Download the latest DEB or RPM to update.",
      buttons: ["Download latest", "Dismiss"],
    });
    await click("Download latest");
    expect(shell!.calls.filter((c) => c.name === "plugin:opener|open_url").map((c) => c.args.url)).toEqual([DOWNLOAD_PAGE_URL]);
    expect(new URL(DOWNLOAD_PAGE_URL).protocol).toBe("https:");
    expect(new URL(DOWNLOAD_PAGE_URL).pathname).toBe("/download");
    expect(count("plugin:updater|check")).toBe(0);
  });

  it("automatic checks run at most once per 4 hours: focus within it does nothing, the periodic check at 4 h is skipped", async () => {
    start();
    await advance(START_CHECK_DELAY_MS);
    expect(count("get_app_info")).toBe(1);
    act(() => void window.dispatchEvent(new Event("focus")));
    await flush();
    expect(count("get_app_info")).toBe(1);
    await advance(UPDATE_CHECK_INTERVAL_MS - START_CHECK_DELAY_MS);
    expect(count("get_app_info")).toBe(1);
    await advance(UPDATE_CHECK_INTERVAL_MS);
    expect(count("get_app_info")).toBe(2);
    await advance(1);
    act(() => void window.dispatchEvent(new Event("focus")));
    await flush();
    expect(count("get_app_info")).toBe(2);
  });

  it("a focus after 4 hours checks", async () => {
    start();
    await advance(START_CHECK_DELAY_MS);
    await act(async () => {
      vi.setSystemTime(Date.now() + UPDATE_CHECK_INTERVAL_MS);
    });
    act(() => void window.dispatchEvent(new Event("focus")));
    await flush();
    expect(count("get_app_info")).toBe(2);
  });

  it("a forced check during an automatic one is not dropped: it shows that check's answer", async () => {
    let answer!: (v: unknown) => void;
    start({ checks: [() => new Promise((r) => (answer = r))] });
    await advance(START_CHECK_DELAY_MS);
    await tray();
    expect(shown()).toEqual({ text: "Checking for updates…", buttons: [] });
    answer(null);
    await flush();
    expect(shown()).toEqual({ text: "VornScreenshot is up to date.", buttons: ["Dismiss"] });
    expect(count("plugin:updater|check")).toBe(1);
  });

  it("installs with progress, then offers the restart", async () => {
    let finish!: (v: unknown) => void;
    start({
      checks: [update()],
      download: [["Started", { contentLength: 200 }], ["Progress", { chunkLength: 150 }]],
      gate: new Promise((r) => (finish = r)),
    });
    await advance(START_CHECK_DELAY_MS);
    expect(shown()).toEqual({ text: "VornScreenshot 0.1.38 is ready to install", buttons: ["Install update"] });
    await click("Install update");
    expect(shown()).toEqual({ text: "Installing VornScreenshot 0.1.38 · 75%", buttons: [] });
    expect(JSON.parse(window.localStorage.getItem(PENDING_RESTART_KEY)!)).toEqual({
      sourceVersion: "0.1.37", targetVersion: "0.1.38", restartReady: false,
    });
    finish(null);
    await flush();
    expect(shown()).toEqual({ text: "VornScreenshot 0.1.38 is installed. Restart when convenient.", buttons: ["Restart now", "Later"] });
    expect(JSON.parse(window.localStorage.getItem(PENDING_RESTART_KEY)!)).toEqual({
      sourceVersion: "0.1.37", targetVersion: "0.1.38", restartReady: true,
    });
    expect(shell!.calls.filter((c) => c.name === "plugin:resources|close").map((c) => c.args.rid)).toEqual([7]);
    await click("Restart now");
    expect(count("plugin:process|restart")).toBe(1);
  });

  it.each<[string, [string, unknown][], string]>([
    ["without a total the line ends in an ellipsis", [["Started", { contentLength: null }], ["Progress", { chunkLength: 10 }]], "Installing VornScreenshot 0.1.38…"],
    ["a total of 0 counts as unknown", [["Started", { contentLength: 0 }], ["Progress", { chunkLength: 10 }]], "Installing VornScreenshot 0.1.38…"],
    ["more bytes than announced stop at 100 %", [["Started", { contentLength: 10 }], ["Progress", { chunkLength: 25 }]], "Installing VornScreenshot 0.1.38 · 100%"],
  ])("progress %s", async (_what, events, text) => {
    start({ checks: [update()], download: events, gate: new Promise(() => undefined) });
    await advance(START_CHECK_DELAY_MS);
    await click("Install update");
    expect(shown()).toEqual({ text, buttons: [] });
  });

  it("a failed install keeps the update for another try and leaves no marker", async () => {
    start({ checks: [update()], download: "invalid update signature: the package does not match its signature" });
    await advance(START_CHECK_DELAY_MS);
    await click("Install update");
    expect(shown()).toEqual({
      text: "VornScreenshot 0.1.38 is ready to install",
      error: "The update could not be installed. Please try again.",
      buttons: ["Install update"],
    });
    expect(window.localStorage.getItem(PENDING_RESTART_KEY)).toBeNull();
    expect(failures()).toBe(1);
    expect(console.error).toHaveBeenCalledWith(
      "[updater] update installation failed",
      "invalid update signature: the package does not match its signature",
    );
    await click("Install update");
    expect(count("plugin:updater|download_and_install")).toBe(2);
    expect(count("plugin:updater|check")).toBe(1);
  });

  it("an automatic check's answer that arrives during Install leaves the install on the banner and its handle alone", async () => {
    let later!: (v: unknown) => void;
    let finish!: (v: unknown) => void;
    start({
      checks: [update("0.1.38", 7), () => new Promise((r) => (later = r))],
      download: [["Started", { contentLength: 200 }], ["Progress", { chunkLength: 100 }]],
      gate: new Promise((r) => (finish = r)),
    });
    await advance(START_CHECK_DELAY_MS);
    await act(async () => {
      vi.setSystemTime(Date.now() + UPDATE_CHECK_INTERVAL_MS);
    });
    act(() => void window.dispatchEvent(new Event("focus")));
    await flush();
    expect(count("plugin:updater|check")).toBe(2);
    await click("Install update");
    expect(shown()).toEqual({ text: "Installing VornScreenshot 0.1.38 · 50%", buttons: [] });
    later(update("0.1.38", 9)());
    await flush();
    expect(shown()).toEqual({ text: "Installing VornScreenshot 0.1.38 · 50%", buttons: [] });
    finish(null);
    await flush();
    expect(shown()?.text).toBe("VornScreenshot 0.1.38 is installed. Restart when convenient.");
    expect(shell!.calls.filter((c) => c.name === "plugin:resources|close").map((c) => c.args.rid).sort()).toEqual([7, 9]);
  });

  it("checks say whether they are automatic, so a build without an update key asks nobody on its own", async () => {
    start();
    await advance(START_CHECK_DELAY_MS);
    await tray();
    expect(shell!.calls.filter((c) => c.name === "plugin:updater|check").map((c) => c.args.automatic)).toEqual([true, false]);
    expect(failures()).toBe(0);
  });

  it("a check failure counts once and shows the error only when forced", async () => {
    start({ checks: [() => { throw "Failed to check for updates: timed out"; }] });
    await advance(START_CHECK_DELAY_MS);
    expect(shown()).toBeNull();
    expect(failures()).toBe(1);
    expect(console.warn).toHaveBeenCalledWith("[updater] update check failed", "Failed to check for updates: timed out");
    await tray();
    expect(shown()).toEqual({ text: "Could not check for updates. Try again when you’re online.", buttons: ["Check again"] });
    expect(failures()).toBe(2);
    await click("Check again");
    expect(count("plugin:updater|check")).toBe(3);
  });

  it("Later hides the restart banner from automatic checks; a forced check shows it again", async () => {
    window.localStorage.setItem(
      PENDING_RESTART_KEY,
      JSON.stringify({ sourceVersion: "0.1.37", targetVersion: "0.1.38", restartReady: true }),
    );
    start();
    await advance(START_CHECK_DELAY_MS);
    expect(shown()?.text).toBe("VornScreenshot 0.1.38 is installed. Restart when convenient.");
    await click("Later");
    expect(shown()).toBeNull();
    await advance(UPDATE_CHECK_INTERVAL_MS);
    expect(shown()).toBeNull();
    await tray();
    expect(shown()?.buttons).toEqual(["Restart now", "Later"]);
    expect(count("plugin:updater|check")).toBe(0);
  });

  it("a failed restart says how to finish under the restart line", async () => {
    window.localStorage.setItem(
      PENDING_RESTART_KEY,
      JSON.stringify({ sourceVersion: "0.1.37", targetVersion: "0.1.38", restartReady: true }),
    );
    start({ restartFails: true });
    await advance(START_CHECK_DELAY_MS);
    await click("Restart now");
    expect(shown()).toEqual({
      text: "VornScreenshot 0.1.38 is installed. Restart when convenient.",
      error: "Restart failed. Quit and reopen VornScreenshot to finish.",
      buttons: ["Restart now", "Later"],
    });
    expect(failures()).toBe(1);
  });

  it("after the restart into the new version the success shows once and stays gone once dismissed", async () => {
    window.localStorage.setItem(
      PENDING_RESTART_KEY,
      JSON.stringify({ sourceVersion: "0.1.37", targetVersion: "0.1.38", restartReady: true }),
    );
    start({ version: "0.1.38" });
    await advance(START_CHECK_DELAY_MS);
    expect(shown()).toEqual({
      text: "VornScreenshot was updated successfully. Version 0.1.38 is now installed.",
      buttons: ["Dismiss"],
    });
    expect(window.localStorage.getItem(PENDING_RESTART_KEY)).toBeNull();
    // A later automatic check without an update leaves the success banner as it is…
    await advance(UPDATE_CHECK_INTERVAL_MS * 2);
    expect(shown()?.text).toContain("updated successfully");
    await click("Dismiss");
    await advance(UPDATE_CHECK_INTERVAL_MS);
    expect(shown()).toBeNull();
  });

  it.each([
    ["equal versions", JSON.stringify({ sourceVersion: "0.1.37", targetVersion: "0.1.37", restartReady: true })],
    ["a text for restartReady", JSON.stringify({ sourceVersion: "0.1.37", targetVersion: "0.1.38", restartReady: "true" })],
    ["no JSON", "{"],
  ])("a stored marker with %s is removed at the next check", async (_what, text) => {
    window.localStorage.setItem(PENDING_RESTART_KEY, text);
    start();
    await advance(START_CHECK_DELAY_MS);
    expect(window.localStorage.getItem(PENDING_RESTART_KEY)).toBeNull();
    expect(shown()).toBeNull();
  });

  it("each new answer releases the handle it replaces, and the page's end releases the last", async () => {
    start({ checks: [update("0.1.38", 7), update("0.1.39", 8)] });
    await advance(START_CHECK_DELAY_MS);
    await tray();
    expect(shown()?.text).toBe("VornScreenshot 0.1.39 is ready to install");
    expect(shell!.calls.filter((c) => c.name === "plugin:resources|close").map((c) => c.args.rid)).toEqual([7]);
    cleanup();
    await flush();
    expect(shell!.calls.filter((c) => c.name === "plugin:resources|close").map((c) => c.args.rid)).toEqual([7, 8]);
  });
});
