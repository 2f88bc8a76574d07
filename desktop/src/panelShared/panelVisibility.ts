// Whether a kept panel is on screen. The chat and the editor stay alive behind the other views;
// while hidden they should cost nothing: no timers, no listings, nothing drawn for the screen.
import { createContext, useContext } from "react";

export const PanelVisibleContext = createContext(true);

/** False while the panel is kept hidden behind another view; true outside a kept panel. */
export function usePanelVisible(): boolean {
  return useContext(PanelVisibleContext);
}
