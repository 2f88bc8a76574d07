// Host services the UI uses besides the project commands.
import { invoke } from "./core";

/** Opens a URL with the system's default handler (the browser, for https). */
export async function openWithSystem(url: string): Promise<void> {
  await invoke<null>("plugin:shell|open", { path: url });
}

export interface FolderDialogOptions {
  title: string;
  directory: boolean;
  multiple: boolean;
  defaultPath?: string;
}

/** Null when the user cancelled; a path, or a list of paths when `multiple` is set. */
export function openDialog(options: FolderDialogOptions): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { options });
}
