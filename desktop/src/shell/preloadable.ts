// Screens that come in chunks of their own: fetched once, either when first drawn or ahead of
// that, and drawn at once when they are already in.
import { use } from "react";

/** A promise as React's `use` reads it without waiting: tagged once it has settled. */
type TrackedPromise<T> = Promise<T> & { status?: "fulfilled" | "rejected"; value?: T; reason?: unknown };

export interface Preloadable<T> {
  /** Starts the fetch the first time; gives the same promise every time. */
  load(): Promise<T>;
}

export function preloadable<T>(fetchModule: () => Promise<T>): Preloadable<T> {
  let promise: TrackedPromise<T> | null = null;
  return {
    load() {
      if (promise === null) {
        const started: TrackedPromise<T> = fetchModule();
        promise = started;
        started.then(
          (value) => Object.assign(started, { status: "fulfilled", value }),
          (reason: unknown) => Object.assign(started, { status: "rejected", reason }),
        );
      }
      return promise;
    },
  };
}

/**
 * The module, inside a Suspense boundary: a module that is in is given in the same render, so a
 * screen fetched ahead shows without a frame of the boundary's fallback.
 */
export function useModule<T>(module: Preloadable<T>): T {
  return use(module.load());
}
