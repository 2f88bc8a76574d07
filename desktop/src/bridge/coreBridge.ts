// The core's commands, events and dialogs as one object, handed to the code that uses them (through
// the services context, or a controller's constructor), so a test gives its own without touching
// the page's global.
import { invokeOn, listenOn, pageBridge, type Listen, type PageBridge } from "./core";
import { projectCommands, type ProjectFiles } from "./project";
import { hostServices, type HostServices } from "./services";

export interface CoreBridge extends ProjectFiles, HostServices {
  listen: Listen;
}

/** The commands and events of the bridge that `page` gives at each call. */
export function connectCore(page: () => PageBridge): CoreBridge {
  const invoke = invokeOn(page);
  return { ...projectCommands(invoke), ...hostServices(invoke), listen: listenOn(page) };
}

/** The core of this page, through window.__QUILLON__. */
export const pageCore: CoreBridge = connectCore(pageBridge);
