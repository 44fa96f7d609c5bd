import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../../test/support/fakeShell";
import { installErrorHooks, reportDiagnosticEvent } from "./reportDiagnosticEvent";

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.restore();
  shell = null;
});

const settle = () => new Promise((r) => setTimeout(r, 0));

function events(s: FakeShell): unknown[] {
  return s.calls.filter((c) => c.name === "record_diagnostic_event").map((c) => c.args.event);
}

describe("reportDiagnosticEvent", () => {
  it("sends one command and returns at once", () => {
    shell = installFakeShell(() => new Promise(() => undefined));  // never answered
    expect(reportDiagnosticEvent("capture_failed")).toBeUndefined();
    expect(shell.calls).toEqual([{ name: "record_diagnostic_event", args: { event: "capture_failed" } }]);
  });

  it("swallows a refusal without a further rejection", async () => {
    let unhandled = 0;
    const onUnhandled = () => unhandled++;
    process.on("unhandledRejection", onUnhandled);
    shell = installFakeShell(() => {
      throw "invalid args `event` for command `record_diagnostic_event`";
    });
    reportDiagnosticEvent("capture-failed" as never);
    await settle();
    await settle();
    process.off("unhandledRejection", onUnhandled);
    expect(unhandled).toBe(0);
    expect(events(shell)).toEqual(["capture-failed"]);  // sent as given, not checked here
  });

  it("does nothing outside the shell", () => {
    expect(() => reportDiagnosticEvent("update_failed")).not.toThrow();
  });
});

describe("installErrorHooks", () => {
  it("counts every bubbling error and rejection event of the window, and no failed loads", () => {
    shell = installFakeShell();
    const win = new EventTarget() as unknown as Window;
    installErrorHooks(win);
    for (let i = 0; i < 3; i++) win.dispatchEvent(new Event("error"));
    win.dispatchEvent(new Event("unhandledrejection"));
    expect(events(shell)).toEqual(["frontend_error", "frontend_error", "frontend_error", "unhandled_rejection"]);
  });

  it("leaves resource load errors uncounted", () => {
    shell = installFakeShell();
    installErrorHooks(window);
    const img = document.createElement("img");
    document.body.appendChild(img);
    img.dispatchEvent(new Event("error", { bubbles: false }));  // how a failed load is reported
    expect(events(shell)).toEqual([]);
    window.dispatchEvent(new Event("error"));
    expect(events(shell)).toEqual(["frontend_error"]);
    img.remove();
  });
});
