// The single point where the page reaches the native side. Tests swap in a fake.

/** Sends one JSON text to the native side; resolves with its JSON text answer. */
export type Transport = (message: string) => Promise<unknown>;

interface VornMessageHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { vorn?: VornMessageHandler } };
    __VORN_LABEL__?: string;
    __VORN_STARTED_MS__?: number;
    __vorn_dispatch?: (event: string, payload: unknown) => void;
  }
}

let override: Transport | null = null;

function nativeHandler(): VornMessageHandler | undefined {
  return typeof window === "undefined" ? undefined : window.webkit?.messageHandlers?.vorn;
}

/** True when the page runs inside the program's web view (or a test transport is set). */
export function isInShell(): boolean {
  return override !== null || nativeHandler() !== undefined;
}

/** Replaces the native channel (tests); null restores it. */
export function setTransport(transport: Transport | null): void {
  override = transport;
}

export function send(message: string): Promise<unknown> {
  if (override) return override(message);
  const handler = nativeHandler();
  if (!handler) return Promise.reject("Not running inside Vorn Screenshot");
  return handler.postMessage(message);
}
