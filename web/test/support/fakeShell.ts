// Test double of the native side: answers calls from a handler and records them.
import { setTransport } from "../../src/shell/transport";
import { resetEventsForTests, dispatch } from "../../src/shell/events";

export interface FakeCall {
  name: string;
  args: Record<string, unknown>;
}

export type FakeHandler = (name: string, args: Record<string, unknown>) => unknown;

export interface FakeShell {
  calls: FakeCall[];
  /** Names of the calls made so far. */
  names(): string[];
  /** Delivers an event as the native side would. */
  fire(event: string, payload: unknown): void;
  /** Events this page is currently subscribed to. */
  subscribed: Set<string>;
  restore(): void;
}

/**
 * Installs the fake. The handler's value (or promise) is the answer; a thrown text
 * or rejection becomes the channel's Error, as WebKit delivers it.
 */
export function installFakeShell(handler: FakeHandler = () => null, label = "main"): FakeShell {
  const calls: FakeCall[] = [];
  const subscribed = new Set<string>();
  window.__VORN_LABEL__ = label;
  setTransport(async (message) => {
    const { name, args } = JSON.parse(message) as FakeCall;
    calls.push({ name, args });
    if (name === "plugin:event|listen") subscribed.add(String(args.event));
    if (name === "plugin:event|unlisten") subscribed.delete(String(args.event));
    try {
      const value = await handler(name, args);
      return JSON.stringify(value ?? null);
    } catch (err) {
      throw new Error(typeof err === "string" ? err : err instanceof Error ? err.message : String(err));
    }
  });
  return {
    calls,
    subscribed,
    names: () => calls.map((c) => c.name),
    fire: (event, payload) => dispatch(event, payload),
    restore: () => {
      setTransport(null);
      resetEventsForTests();
      delete window.__VORN_LABEL__;
    },
  };
}
