import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { NoticeHost } from "./NoticeHost";
import { NOTICE_TITLE, NoticeQueue } from "./notices";

afterEach(() => cleanup());

describe("the page's notices", () => {
  it("show in the page, titled with the program's name, without stopping the script", async () => {
    const queue = new NoticeQueue();
    const alert = vi.fn();
    const saved = window.alert;
    window.alert = alert;
    const view = render(<NoticeHost queue={queue} />);
    let dismissed = false;
    let ranAfter = false;
    act(() => {
      void queue.notify("Scrolling stopped early: the window's content could not be followed").then(() => (dismissed = true));
      ranAfter = true;
    });
    expect(ranAfter).toBe(true);
    expect(alert).not.toHaveBeenCalled();
    expect(view.getByTestId("notice-title").textContent).toBe(NOTICE_TITLE);
    expect(NOTICE_TITLE).toBe("Vorn Screenshot");
    expect(view.getByTestId("notice-text").textContent).toBe("Scrolling stopped early: the window's content could not be followed");
    expect(view.getByRole("alertdialog").getAttribute("aria-modal")).toBe("true");
    expect(document.activeElement).toBe(view.getByTestId("notice-ok"));
    await act(async () => fireEvent.click(view.getByTestId("notice-ok")));
    expect(dismissed).toBe(true);
    expect(view.queryByTestId("notice-dialog")).toBeNull();
    window.alert = saved;
  });

  it("one at a time in order; Escape and Enter answer; the keys go no further than the dialog", async () => {
    const queue = new NoticeQueue();
    const onWindowKey = vi.fn();
    window.addEventListener("keydown", onWindowKey);
    const view = render(<NoticeHost queue={queue} />);
    const answers: boolean[] = [];
    act(() => {
      void queue.notify("first");
      void queue.ask("second?").then((ok) => answers.push(ok));
      void queue.ask("third?").then((ok) => answers.push(ok));
    });
    expect(view.getByTestId("notice-text").textContent).toBe("first");
    await act(async () => fireEvent.keyDown(view.getByTestId("notice-dialog"), { key: "Escape" }));
    expect(view.getByTestId("notice-text").textContent).toBe("second?");
    expect(view.getByRole("dialog")).toBeTruthy();
    await act(async () => fireEvent.keyDown(view.getByTestId("notice-dialog"), { key: "Escape" }));
    await act(async () => fireEvent.keyDown(view.getByTestId("notice-dialog"), { key: "Enter" }));
    expect(answers).toEqual([false, true]);
    expect(onWindowKey).not.toHaveBeenCalled();
    expect(view.queryByTestId("notice-dialog")).toBeNull();
    window.removeEventListener("keydown", onWindowKey);
  });
});
