// Files attached to a chat message: finding them in the project listing, reading them when the
// message is sent, and writing them into the text the model receives. No React here.
import { failureText } from "../bridge/errors";
import type { ProjectFiles } from "../bridge/project";

/** A file as it was read when its message was sent. */
export interface AttachedFile {
  path: string;
  content: string;
}

export const MAX_ATTACHED_FILES = 10;
/** In UTF-16 code units, as every text length here. Keeps one message within a model's reach. */
export const MAX_ATTACHED_CHARACTERS = 400_000;
/** As deep as the editor's file list, so a file the user can open there can be attached here. */
export const ATTACH_LISTING_DEPTH = 5;
/** Rows the file list draws at most; a project can hold a hundred thousand files. */
export const LISTED_MATCHES = 50;

export const TOO_MANY_FILES = "At most 10 files can be attached to one message.";
export const TOO_MUCH_ATTACHED =
  "The attached files hold more than 400,000 characters; remove some and send again.";

const FENCE = "```";

/**
 * The user message the model receives: the typed text, then each file in the order attached,
 * fenced under its path. Without files it is the typed text alone.
 */
export function composeMessage(text: string, files: readonly AttachedFile[]): string {
  let message = text;
  for (const file of files) message += `\n\nFile: ${file.path}\n${FENCE}\n${file.content}\n${FENCE}`;
  return message;
}

export function couldNotAttach(path: string, reason: string | undefined): string {
  return reason === undefined ? `Could not attach ${path}.` : `Could not attach ${path}: ${reason}`;
}

/**
 * Reads the files one after another, in order, as they are now. Fails with a text for the user
 * at the first file that cannot be read, or as soon as the files hold too much text together.
 */
export async function readAttachments(
  project: Pick<ProjectFiles, "readProjectFile">,
  root: string,
  paths: readonly string[],
): Promise<AttachedFile[]> {
  const files: AttachedFile[] = [];
  let characters = 0;
  for (const path of paths) {
    let content: string;
    try {
      content = await project.readProjectFile(root, path);
    } catch (failure) {
      throw new Error(couldNotAttach(path, failureText(failure)), { cause: failure });
    }
    characters += content.length;
    if (characters > MAX_ATTACHED_CHARACTERS) throw new Error(TOO_MUCH_ATTACHED);
    files.push({ path, content });
  }
  return files;
}

/**
 * The same file however the model or the user spelled its path: the core ignores empty and "."
 * components, so "./src//a.txt" is "src/a.txt".
 */
export function samePathKey(path: string): string {
  return path
    .split("/")
    .filter((part) => part !== "" && part !== ".")
    .join("/");
}

/** A listing prepared once for filtering as the user types. */
export interface FileIndex {
  paths: readonly string[];
  lowerCase: readonly string[];
  /** Where each path's file name starts. */
  nameStarts: readonly number[];
}

export function fileIndex(paths: readonly string[]): FileIndex {
  return {
    paths,
    lowerCase: paths.map((path) => path.toLowerCase()),
    nameStarts: paths.map((path) => path.lastIndexOf("/") + 1),
  };
}

export interface FileMatches {
  /** At most the limit, in the order to draw them. */
  shown: string[];
  /** Matches left out by the limit. */
  more: number;
}

/**
 * The files whose path holds the query, case aside, leaving out those in `exclude`. Files whose
 * name holds it come first, then those where only a folder does; each group keeps the listing's
 * order.
 */
export function matchFiles(
  index: FileIndex,
  query: string,
  exclude: ReadonlySet<string>,
  limit = LISTED_MATCHES,
): FileMatches {
  const needle = query.toLowerCase();
  const byName: string[] = [];
  const byFolder: string[] = [];
  let total = 0;
  for (let i = 0; i < index.paths.length; i++) {
    const at = index.lowerCase[i].lastIndexOf(needle);
    if (at < 0 || exclude.has(index.paths[i])) continue;
    total++;
    const group = at >= index.nameStarts[i] ? byName : byFolder;
    if (group.length < limit) group.push(index.paths[i]);
  }
  const shown = byName.concat(byFolder).slice(0, limit);
  return { shown, more: total - shown.length };
}

/** An "@" word being typed in the chat field: the text it spans and what follows the "@". */
export interface Mention {
  start: number;
  end: number;
  query: string;
}

const SPACE = /\s/;

/**
 * The "@" word around the caret, if there is one: a word that starts with "@" right after the
 * start of the text or white space (so "me@host" is none). The query is its text up to the caret.
 */
export function mentionAt(text: string, caret: number): Mention | null {
  let start = caret;
  while (start > 0 && !SPACE.test(text[start - 1])) start--;
  if (text[start] !== "@" || start === caret) return null;
  let end = caret;
  while (end < text.length && !SPACE.test(text[end])) end++;
  return { start, end, query: text.slice(start + 1, caret) };
}

/**
 * The text without the mention, and where the caret goes. One blank that the mention leaves
 * doubled (or leading) goes with it.
 */
export function withoutMention(text: string, mention: Mention): { text: string; caret: number } {
  let end = mention.end;
  const before = mention.start === 0 || SPACE.test(text[mention.start - 1]);
  if (before && end < text.length && text[end] === " ") end++;
  return { text: text.slice(0, mention.start) + text.slice(end), caret: mention.start };
}

/** Files offered at most under the field for one message. */
export const SUGGESTED_FILES = 5;

const ENCLOSING = new Set([..."\"'`“”‘’()[]{}<>"]);
const FINAL_PUNCTUATION = new Set([...".,:;!?"]);
const WORDS = /\s+/;

/**
 * The listed files that the text names by path and that are not attached, each once, in the order
 * named, at most `limit`. A path is a run of non-space characters, without the quotes, backticks
 * and brackets around it and a final . , : ; ! or ?, that equals a listed path.
 */
export function namedFiles(
  text: string,
  listed: ReadonlySet<string>,
  attached: ReadonlySet<string>,
  limit = SUGGESTED_FILES,
): string[] {
  const named: string[] = [];
  if (listed.size === 0) return named;
  for (const word of text.split(WORDS)) {
    const path = listedPath(word, listed);
    if (path === undefined || attached.has(path) || named.includes(path)) continue;
    named.push(path);
    if (named.length === limit) break;
  }
  return named;
}

function listedPath(word: string, listed: ReadonlySet<string>): string | undefined {
  const bare = withoutEnclosing(word);
  if (bare === "") return undefined;
  if (listed.has(bare)) return bare;
  // "(see `src/app.ts`)." ends in a full stop outside the brackets.
  if (!FINAL_PUNCTUATION.has(bare[bare.length - 1])) return undefined;
  const shorter = withoutEnclosing(bare.slice(0, -1));
  return listed.has(shorter) ? shorter : undefined;
}

function withoutEnclosing(word: string): string {
  let start = 0;
  let end = word.length;
  while (start < end && ENCLOSING.has(word[start])) start++;
  while (end > start && ENCLOSING.has(word[end - 1])) end--;
  return word.slice(start, end);
}
