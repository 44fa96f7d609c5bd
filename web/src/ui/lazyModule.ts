// A chunk fetched on first need and kept. Components read it through useLazyModule, which renders
// without it until it is here: a suspended render would hold the reveal back (React throttles the
// content that follows a fallback), and on the capture road that wait is the user's.
import { useEffect, useState } from "react";

export interface LazyModule<T> {
  /** Starts the fetch once; every call answers the same promise. */
  load(): Promise<T>;
  /** The module, once it has arrived. */
  current(): T | null;
}

export function lazyModule<T>(importer: () => Promise<T>): LazyModule<T> {
  let loaded: T | null = null;
  let loading: Promise<T> | null = null;
  return {
    load: () => {
      loading ??= importer().then((m) => (loaded = m));
      return loading;
    },
    current: () => loaded,
  };
}

/** The module once here (asked for while `wanted`); null until then. */
export function useLazyModule<T>(module: LazyModule<T>, wanted = true): T | null {
  const [, arrived] = useState(0);
  const m = module.current();
  useEffect(() => {
    if (!wanted || m) return;
    let live = true;
    module.load().then(
      () => live && arrived((n) => n + 1),
      (err) => console.error("A part of the page failed to load:", err),
    );
    return () => {
      live = false;
    };
  }, [module, wanted, m]);
  return m;
}
