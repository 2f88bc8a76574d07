import { useEffect, useState, useSyncExternalStore } from "react";
import { ModelListLoader, type ModelListState } from "./modelListLoader";

/** A model list loader for one form, given up with the form. */
export function useModelList(): [ModelListLoader, ModelListState] {
  const [loader] = useState(() => new ModelListLoader());
  const state = useSyncExternalStore(loader.subscribe, loader.getSnapshot);
  useEffect(() => () => loader.clear(), [loader]);
  return [loader, state];
}
