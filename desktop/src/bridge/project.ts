// The project commands. Paths are project-relative; the core keeps them inside the root
// and fails with its own error text, which these wrappers pass on unchanged.
import { invoke, type Invoke } from "./core";

export interface ProjectFiles {
  listProjectFiles(root: string, maxDepth?: number): Promise<string[]>;
  readProjectFile(root: string, relative: string): Promise<string>;
  writeProjectFile(root: string, relative: string, content: string): Promise<void>;
  /**
   * Removes the file a write to the same path lands on, following in-project links as the write
   * does, never a link itself: the undo of an edit that created the file.
   */
  removeProjectFile(root: string, relative: string): Promise<void>;
}

export function projectCommands(invoke: Invoke): ProjectFiles {
  return {
    listProjectFiles: (root, maxDepth = 4) => invoke<string[]>("list_project_files", { root, maxDepth }),
    readProjectFile: (root, relative) => invoke<string>("read_project_file", { root, relative }),
    writeProjectFile: async (root, relative, content) => {
      await invoke<null>("write_project_file", { root, relative, content });
    },
    removeProjectFile: async (root, relative) => {
      await invoke<null>("remove_project_file", { root, relative });
    },
  };
}

export const { listProjectFiles, readProjectFile, writeProjectFile, removeProjectFile } = projectCommands(invoke);
