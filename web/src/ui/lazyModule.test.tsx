import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { lazyModule, useLazyModule } from "./lazyModule";

afterEach(cleanup);

function Probe({ m, wanted }: { m: ReturnType<typeof lazyModule<{ name: string }>>; wanted: boolean }) {
  return <span data-testid="p">{useLazyModule(m, wanted)?.name ?? "none"}</span>;
}

describe("lazyModule", () => {
  it("fetches once, only while wanted, and renders the module when it arrives", async () => {
    let resolve!: (v: { name: string }) => void;
    const importer = vi.fn(() => new Promise<{ name: string }>((r) => (resolve = r)));
    const m = lazyModule(importer);
    const view = render(<Probe m={m} wanted={false} />);
    expect(importer).not.toHaveBeenCalled();
    view.rerender(<Probe m={m} wanted />);
    expect(view.getByTestId("p").textContent).toBe("none");
    await act(async () => resolve({ name: "stage" }));
    expect(view.getByTestId("p").textContent).toBe("stage");
    await m.load();
    expect(importer).toHaveBeenCalledTimes(1);
  });

  it("a module fetched ahead renders in the first frame that wants it", async () => {
    const m = lazyModule(async () => ({ name: "stage" }));
    await m.load();
    const view = render(<Probe m={m} wanted />);
    expect(view.getByTestId("p").textContent).toBe("stage");
  });

  it("a failed fetch leaves the component without it and says so", async () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    const m = lazyModule(() => Promise.reject(new Error("gone")));
    const view = render(<Probe m={m} wanted />);
    await act(async () => {});
    expect(view.getByTestId("p").textContent).toBe("none");
    expect(err).toHaveBeenCalled();
  });
});
