// Host services the UI uses besides the project commands.
import { invoke, type Invoke } from "./core";

export interface FolderDialogOptions {
  title: string;
  directory: boolean;
  multiple: boolean;
  defaultPath?: string;
}

export interface HostServices {
  /** Opens a URL with the system's default handler (the browser, for https). */
  openWithSystem(url: string): Promise<void>;
  /** Null when the user cancelled; a path, or a list of paths when `multiple` is set. */
  openDialog(options: FolderDialogOptions): Promise<string | string[] | null>;
}

export function hostServices(invoke: Invoke): HostServices {
  return {
    openWithSystem: async (url) => {
      await invoke<null>("plugin:shell|open", { path: url });
    },
    openDialog: (options) => invoke<string | string[] | null>("plugin:dialog|open", { options }),
  };
}

export const { openWithSystem, openDialog } = hostServices(invoke);
