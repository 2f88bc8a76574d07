// The three tools a model may use to look at the project by itself: list, search and read. They
// go through the core's file commands, so what they can reach, follow and read is exactly what
// the file service allows; none of them writes, runs or fetches anything. What the listing leaves
// out (hidden names, dependency and build output) and files named like secrets stay closed to the
// model unless the user attached them. Every failure goes back to the model as the call's result.
import { failureText } from "../bridge/errors";
import { REQUEST_STOPPED } from "../providers/clients";
import { TOOL_ARGUMENTS_UNREADABLE, type ToolCall, type ToolDeclaration } from "../providers/toolFormats";

export const LIST_FILES = "list_files";
export const SEARCH_FILES = "search_files";
export const READ_FILE = "read_file";

export const MAX_LISTED_LINES = 2000;
export const MAX_SEARCH_RESULTS = 100;
export const MAX_READ_LINES = 2000;
export const DEFAULT_LIST_DEPTH = 2;
export const MAX_LIST_DEPTH = 5;

/** The line the system prompt gains when the key lets the model read the project. */
export const TOOLS_PROMPT_LINE =
  "You can look at the project yourself with the tools list_files, search_files and read_file; read a file before you change it.";

export const PROJECT_TOOLS: readonly ToolDeclaration[] = [
  {
    name: LIST_FILES,
    description: `Lists the files of the project folder, or of one folder in it, one project-relative path per line (at most ${MAX_LISTED_LINES}). Hidden names and dependency or build output are left out.`,
    parameters: {
      type: "object",
      properties: {
        path: { type: "string", description: "A folder relative to the project; the whole project when left out." },
        depth: {
          type: "integer",
          description: `How many folder levels down to list, from 1 to ${MAX_LIST_DEPTH}; ${DEFAULT_LIST_DEPTH} when left out.`,
        },
      },
    },
  },
  {
    name: SEARCH_FILES,
    description: `Finds a text (not a pattern) in the project's files, case-insensitively. Gives at most ${MAX_SEARCH_RESULTS} matching lines as path:line: text.`,
    parameters: {
      type: "object",
      properties: {
        query: { type: "string", description: "The text to find." },
        path: { type: "string", description: "A folder relative to the project to search in; the whole project when left out." },
      },
      required: ["query"],
    },
  },
  {
    name: READ_FILE,
    description: `Reads a text file of the project, with its line numbers in a left margin; at most ${MAX_READ_LINES} lines per call.`,
    parameters: {
      type: "object",
      properties: {
        path: { type: "string", description: "The file, relative to the project." },
        startLine: { type: "integer", description: "The first line to read (1 for the first line of the file)." },
        endLine: { type: "integer", description: "The last line to read." },
      },
      required: ["path"],
    },
  },
];

/** What the tools need of the core. */
export interface ToolFiles {
  listProjectFiles(root: string, maxDepth?: number, path?: string): Promise<string[]>;
  readProjectFile(root: string, relative: string): Promise<string>;
  searchProjectFiles(root: string, request: SearchRequest): Promise<SearchAnswer>;
  cancelSearch(id: number): Promise<unknown>;
}

export interface SearchRequest {
  query: string;
  path?: string;
  maxResults: number;
  id: number;
}

export interface SearchAnswer {
  matches: { path: string; line: number; column: number; text: string }[];
  truncated: boolean;
  filesSearched: number;
  filesSkipped: number;
}

export interface ToolContext {
  files: ToolFiles;
  root: string;
  /** The files the user attached in this conversation and folder (see projectPathKey). */
  attached: ReadonlySet<string>;
  signal?: AbortSignal;
}

/** One call as it ran: what the model is sent, and what its row shows. */
export interface Look {
  /** Exactly what the model is sent. */
  content: string;
  isError: boolean;
  /** The row's words: "Read src/app.ts · 120 lines"; for a failed call, what it tried. */
  summary: string;
  /** A whole file the model read, as it was read: it counts as seen while the file is unchanged. */
  read?: { path: string; content: string };
}

export function notReadableText(path: string): string {
  return `Not readable by the model: ${path}`;
}

export function unknownToolText(name: string): string {
  return `There is no tool named ${name}; the tools are ${LIST_FILES}, ${SEARCH_FILES} and ${READ_FILE}.`;
}

/** A project-relative path as one key: no empty or "." parts (the chat's attachments use the same). */
export function projectPathKey(path: string): string {
  return path
    .split("/")
    .filter((part) => part !== "" && part !== ".")
    .join("/");
}

const LEFT_OUT_NAMES = new Set(["node_modules", "dist", "target"]);
const SECRET_NAME = /^(?:id_rsa|credentials)|\.(?:pem|key|p12)$/i;

/**
 * Whether the model may not look at this path: a name the listing leaves out on the way (hidden
 * names, dependency and build output), or a file named like a secret. ".." is left to the core,
 * which refuses any path that leaves the project.
 */
export function isClosedToModel(path: string): boolean {
  const parts = projectPathKey(path).split("/");
  if (parts.some((part) => (part.startsWith(".") && part !== "..") || LEFT_OUT_NAMES.has(part))) return true;
  return SECRET_NAME.test(parts[parts.length - 1] ?? "");
}

// The core cannot tell its callers apart, so the chat's searches take ids of their own, far from
// the small numbers the editor's search counts with.
let nextSearchId = 1_000_000_000;

/** Runs one call; fails only on Stop (with REQUEST_STOPPED). */
export async function runProjectTool(call: ToolCall, context: ToolContext): Promise<Look> {
  const label = callLabel(call);
  if (call.inputError !== undefined) return failed(label, `${TOOL_ARGUMENTS_UNREADABLE} ${call.inputError}`);
  try {
    switch (call.name) {
      case LIST_FILES:
        return await listFiles(call.input, context, label);
      case SEARCH_FILES:
        return await searchFiles(call.input, context, label);
      case READ_FILE:
        return await readFile(call.input, context, label);
      default:
        return failed(label, unknownToolText(call.name));
    }
  } catch (failure) {
    // eslint-disable-next-line preserve-caught-error -- a stop is a stop, whatever was thrown
    if (context.signal?.aborted) throw new Error(REQUEST_STOPPED);
    return failed(label, failureText(failure) ?? "The call failed.");
  }
}

/** What a call tried, in the row's words, whatever came of it. */
export function callLabel(call: ToolCall): string {
  const path = optionalText(call.input.path);
  switch (call.name) {
    case LIST_FILES:
      return `Listed ${shownFolder(path)}`;
    case SEARCH_FILES: {
      const query = optionalText(call.input.query) ?? "";
      return path === undefined || projectPathKey(path) === "" ? `Searched "${query}"` : `Searched "${query}" in ${path}`;
    }
    case READ_FILE:
      return `Read ${path ?? "a file"}`;
    default:
      return `Asked for ${call.name}`;
  }
}

async function listFiles(input: Record<string, unknown>, context: ToolContext, label: string): Promise<Look> {
  const path = optionalText(input.path);
  if (input.path !== undefined && path === undefined) return failed(label, "path must be a text.");
  const depth = input.depth ?? DEFAULT_LIST_DEPTH;
  if (!isWhole(depth) || depth < 1 || depth > MAX_LIST_DEPTH) {
    return failed(label, `depth must be a whole number from 1 to ${MAX_LIST_DEPTH}.`);
  }
  const folder = path === undefined ? "" : projectPathKey(path);
  if (folder !== "" && isClosedToModel(folder) && !context.attached.has(folder)) return failed(label, notReadableText(path!));
  const listing =
    folder === ""
      ? await context.files.listProjectFiles(context.root, depth)
      : await context.files.listProjectFiles(context.root, depth, path);
  throwIfStopped(context.signal);
  const shown = listing.slice(0, MAX_LISTED_LINES);
  let content = shown.length === 0 ? "(no files)" : shown.join("\n");
  if (listing.length > shown.length) content += `\n… ${count(listing.length - shown.length)} more`;
  return { content, isError: false, summary: `${label} · ${counted(listing.length, "entry", "entries")}` };
}

async function searchFiles(input: Record<string, unknown>, context: ToolContext, label: string): Promise<Look> {
  const query = optionalText(input.query);
  if (query === undefined || query === "") return failed(label, "query must be a text to find.");
  const path = optionalText(input.path);
  if (input.path !== undefined && path === undefined) return failed(label, "path must be a text.");
  const folder = path === undefined ? "" : projectPathKey(path);
  if (folder !== "" && isClosedToModel(folder) && !context.attached.has(folder)) return failed(label, notReadableText(path!));
  const id = nextSearchId++;
  const request: SearchRequest = { query, maxResults: MAX_SEARCH_RESULTS, id };
  if (folder !== "") request.path = path;
  const answer = await untilStopped(context.files.searchProjectFiles(context.root, request), context.signal, () =>
    void context.files.cancelSearch(id).catch(() => {}),
  );
  // The search covers what the listing gives, which includes files named like secrets.
  const matches = answer.matches.filter((match) => !isClosedToModel(match.path) || context.attached.has(projectPathKey(match.path)));
  const lines = matches.map((match) => `${match.path}:${match.line}: ${match.text}`);
  let content = lines.length === 0 ? "No matches." : lines.join("\n");
  if (answer.truncated) content += "\n… more matches";
  const files = new Set(matches.map((match) => match.path)).size;
  const summary =
    matches.length === 0
      ? `${label} · no matches`
      : `${label} · ${counted(matches.length, "match", "matches")} in ${counted(files, "file", "files")}`;
  return { content, isError: false, summary };
}

async function readFile(input: Record<string, unknown>, context: ToolContext, label: string): Promise<Look> {
  const path = optionalText(input.path);
  if (path === undefined || projectPathKey(path) === "") return failed(label, "path must name a file.");
  const start = input.startLine;
  const end = input.endLine;
  for (const [name, value] of [
    ["startLine", start],
    ["endLine", end],
  ] as const) {
    if (value !== undefined && (!isWhole(value) || value < 1)) return failed(label, `${name} must be a whole number from 1.`);
  }
  if (isWhole(start) && isWhole(end) && end < start) return failed(label, "endLine comes before startLine.");
  if (isClosedToModel(path) && !context.attached.has(projectPathKey(path))) return failed(label, notReadableText(path));
  const text = await context.files.readProjectFile(context.root, path);
  throwIfStopped(context.signal);
  const lines = splitLines(text);
  if (lines.length === 0) {
    return { content: "(empty file)", isError: false, summary: `${label} · 0 lines`, read: { path, content: text } };
  }
  const ranged = start !== undefined || end !== undefined;
  const first = isWhole(start) ? start : 1;
  if (first > lines.length) {
    return failed(label, `${path} has ${count(lines.length)} lines; startLine ${count(first)} is past its end.`);
  }
  const asked = isWhole(end) ? Math.min(end, lines.length) : lines.length;
  const last = Math.min(asked, first + MAX_READ_LINES - 1);
  let content = numbered(lines, first, last);
  if (last < asked || (!ranged && last < lines.length)) {
    content += `\n… ${path} has ${count(lines.length)} lines; this shows lines ${count(first)}–${count(last)}. Ask for others with startLine and endLine, at most ${count(MAX_READ_LINES)} at a time.`;
  }
  const shown = last - first + 1;
  const look: Look = {
    content,
    isError: false,
    summary: `${ranged ? `${label} (lines ${count(first)}–${count(last)})` : label} · ${counted(shown, "line", "lines")}`,
  };
  if (first === 1 && last === lines.length) look.read = { path, content: text };
  return look;
}

/** The file's lines without their line ends; a last line end starts no line of its own. */
export function splitLines(text: string): string[] {
  if (text === "") return [];
  const lines = text.split("\n");
  if (lines[lines.length - 1] === "") lines.pop();
  return lines.map((line) => (line.endsWith("\r") ? line.slice(0, -1) : line));
}

/** Lines `first` to `last` (1-based) with their numbers right-aligned in a margin: "  12│ text". */
export function numbered(lines: readonly string[], first: number, last: number): string {
  const width = Math.max(4, String(last).length);
  const out: string[] = [];
  for (let number = first; number <= last; number++) {
    out.push(`${String(number).padStart(width)}│ ${lines[number - 1]}`);
  }
  return out.join("\n");
}

function failed(summary: string, content: string): Look {
  return { content, isError: true, summary };
}

function shownFolder(path: string | undefined): string {
  return path === undefined || projectPathKey(path) === "" ? "the project" : path;
}

function optionalText(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

function isWhole(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value);
}

function count(value: number): string {
  return value.toLocaleString("en-US");
}

function counted(value: number, one: string, many: string): string {
  return `${count(value)} ${value === 1 ? one : many}`;
}

function throwIfStopped(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw new Error(REQUEST_STOPPED);
}

/** The promise, or REQUEST_STOPPED at once on Stop (after `onStop`), whichever comes first. */
function untilStopped<T>(work: Promise<T>, signal: AbortSignal | undefined, onStop: () => void): Promise<T> {
  if (signal === undefined) return work;
  if (signal.aborted) {
    onStop();
    return Promise.reject(new Error(REQUEST_STOPPED));
  }
  return new Promise<T>((resolve, reject) => {
    const stop = () => {
      onStop();
      reject(new Error(REQUEST_STOPPED));
    };
    signal.addEventListener("abort", stop, { once: true });
    work.then(
      (value) => {
        signal.removeEventListener("abort", stop);
        resolve(value);
      },
      (failure: unknown) => {
        signal.removeEventListener("abort", stop);
        reject(failure instanceof Error ? failure : new Error(failureText(failure) ?? "The search failed."));
      },
    );
  });
}
