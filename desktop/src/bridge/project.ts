// The project commands. Paths are project-relative; the core keeps them inside the root
// and fails with its own error text, which these wrappers pass on unchanged.
import { invoke } from "./core";

export function listProjectFiles(root: string, maxDepth = 4): Promise<string[]> {
  return invoke<string[]>("list_project_files", { root, maxDepth });
}

export function readProjectFile(root: string, relative: string): Promise<string> {
  return invoke<string>("read_project_file", { root, relative });
}

export async function writeProjectFile(root: string, relative: string, content: string): Promise<void> {
  await invoke<null>("write_project_file", { root, relative, content });
}

// Removes a file, or a link itself but never what it leads to: the undo of an edit that
// created the file.
export async function removeProjectFile(root: string, relative: string): Promise<void> {
  await invoke<null>("remove_project_file", { root, relative });
}
