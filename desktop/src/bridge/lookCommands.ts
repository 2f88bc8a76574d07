// The core's commands behind the model's looks at the project: the listing of a folder in it, a
// read, and the search the core runs on its worker, with its cancel. Paths are project-relative
// and the core keeps them inside the root, failing with its own text.
import type { Invoke } from "./core";

export interface LookSearchRequest {
  query: string;
  /** A folder relative to the root; the whole project when absent. */
  path?: string;
  maxResults: number;
  /** ASCII letters fold when false or absent. */
  caseSensitive?: boolean;
  /** The listing's depth when absent. */
  maxDepth?: number;
  /** Picked by the caller, for cancel_search. */
  id: number;
}

export interface LookSearchAnswer {
  matches: { path: string; line: number; column: number; text: string }[];
  truncated: boolean;
  filesSearched: number;
  filesSkipped: number;
}

export interface LookCommands {
  listProjectFiles(root: string, maxDepth?: number, path?: string): Promise<string[]>;
  readProjectFile(root: string, relative: string): Promise<string>;
  searchProjectFiles(root: string, request: LookSearchRequest): Promise<LookSearchAnswer>;
  cancelSearch(id: number): Promise<unknown>;
}

export function lookCommands(invoke: Invoke): LookCommands {
  return {
    // Without a path the command is sent exactly as every other listing sends it.
    listProjectFiles: (root, maxDepth = 4, path) =>
      invoke<string[]>("list_project_files", path === undefined ? { root, maxDepth } : { root, maxDepth, path }),
    readProjectFile: (root, relative) => invoke<string>("read_project_file", { root, relative }),
    searchProjectFiles: (root, request) => invoke<LookSearchAnswer>("search_project_files", { root, ...request }),
    cancelSearch: (id) => invoke<unknown>("cancel_search", { id }),
  };
}
