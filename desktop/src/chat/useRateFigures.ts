import { useSyncExternalStore } from "react";
import { useAppServices } from "../appServices";
import type { Keystrokes } from "./keystrokes";
import { rateFigures, type RateFigures } from "./rateFigures";

/** The active key's figures, read again at each redraw of the caller and at each keystroke. */
export function useRateFigures(keystrokes: Keystrokes): RateFigures {
  const { keys, limiter } = useAppServices();
  useSyncExternalStore(keystrokes.subscribe, keystrokes.getCount);
  return rateFigures(keys, limiter);
}
