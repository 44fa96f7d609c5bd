import { invoke } from "./invoke";

/** What a listener receives: the event name and its JSON payload. */
export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}
export type EventHandler<T = unknown> = (event: ShellEvent<T>) => void;
export type UnlistenFn = () => void;

interface Subscription {
  handlers: Set<EventHandler>;
  ready: Promise<void>;
}

const subscriptions = new Map<string, Subscription>();

/** Called by the shell for every event this window has subscribed to. */
export function dispatch(event: string, payload: unknown): void {
  const sub = subscriptions.get(event);
  if (!sub) return;
  for (const handler of [...sub.handlers]) {
    try {
      handler({ event, payload });
    } catch (err) {
      console.error(`Listener of ${event} failed:`, err);
    }
  }
}

if (typeof window !== "undefined") window.__vorn_dispatch = dispatch;

function release(event: string, handler: EventHandler): void {
  const sub = subscriptions.get(event);
  if (!sub || !sub.handlers.delete(handler)) return;
  if (sub.handlers.size === 0) {
    subscriptions.delete(event);
    invoke("plugin:event|unlisten", { event }).catch((err) => {
      console.warn(`Failed to unsubscribe from ${event}:`, err);
    });
  }
}

/**
 * Subscribes to a shell event. Resolves with an unlisten function once the shell
 * delivers the event to this window; rejects when the subscription is refused.
 */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const h = handler as EventHandler;
  let sub = subscriptions.get(event);
  if (!sub) {
    const created: Subscription = { handlers: new Set(), ready: Promise.resolve() };
    created.ready = invoke("plugin:event|listen", { event }).then(
      () => undefined,
      (err) => {
        if (subscriptions.get(event) === created) subscriptions.delete(event);
        throw err;
      },
    );
    subscriptions.set(event, created);
    sub = created;
  }
  // A fresh wrapper per call, so the same handler listened twice is removed once per unlisten.
  const own: EventHandler = (e) => h(e);
  sub.handlers.add(own);
  try {
    await sub.ready;
  } catch (err) {
    sub.handlers.delete(own);
    throw err;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    release(event, own);
  };
}

/**
 * Synchronous form for components: listens at once and returns a disposer that also
 * removes a registration completing after disposal; the handler never runs after it.
 */
export function subscribe<T = unknown>(
  event: string,
  handler: EventHandler<T>,
  onError: (err: unknown) => void = (err) => console.warn(`Failed to listen for ${event}:`, err),
): { dispose: UnlistenFn; ready: Promise<boolean> } {
  let disposed = false;
  let unlisten: UnlistenFn | null = null;
  const ready = listen<T>(event, (e) => {
    if (!disposed) handler(e);
  }).then(
    (un) => {
      if (disposed) un();
      else unlisten = un;
      return !disposed;
    },
    (err) => {
      if (!disposed) onError(err);
      return false;
    },
  );
  return {
    ready,
    dispose: () => {
      disposed = true;
      unlisten?.();
      unlisten = null;
    },
  };
}

/** Broadcasts to every subscribed window, this one included. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit", { event, payload: payload ?? null });
}

/** Sends an event to the window with that label only. */
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit_to", { target, event, payload: payload ?? null });
}

/** Test helper: forgets every subscription without telling the shell. */
export function resetEventsForTests(): void {
  subscriptions.clear();
}
