import { useRef } from "react";

export interface InteractionLock {
  isInteractionLocked: () => boolean;
  beginInteraction: () => void;
  endInteraction: () => void;
}

/** A counter outside the render state: changing it redraws nothing. */
export function createInteractionLock(): InteractionLock {
  let count = 0;
  return {
    isInteractionLocked: () => count > 0,
    beginInteraction: () => {
      count += 1;
    },
    endInteraction: () => {
      count = Math.max(0, count - 1);
    },
  };
}

export function useInteractionLock(): InteractionLock {
  const lock = useRef<InteractionLock | null>(null);
  if (!lock.current) lock.current = createInteractionLock();
  return lock.current;
}
