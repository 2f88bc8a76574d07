// The texts the agent sends besides the user's own words.

const FENCE = "```";
const LISTED_FILES = 80;

/** The chat turn's system prompt: part of the project listing and the edit-block format. */
export function buildAgentPrompt(files: readonly string[]): string {
  return (
    "You are Quillon, a coding assistant with access to the user's local project.\n\n" +
    "Project files (partial listing):\n" +
    files
      .slice(0, LISTED_FILES)
      .map((path) => `- ${path}`)
      .join("\n") +
    "\n\nWhen you need to create or modify a file, include one or more blocks in this exact format:\n\n" +
    `${FENCE}edit:path/relative/to/file.ext\nfull new file content here\n${FENCE}` +
    "\n\nAlways output the complete file content in edit blocks, not partial diffs.\n" +
    "Keep conversational text outside edit blocks brief and helpful.\n" +
    "If you cannot edit files, explain what the user should do instead."
  );
}

export const REWRITE_SYSTEM_PROMPT =
  "You edit source files for the user. Return ONLY the complete updated file content \u2014 no markdown fences, no explanation.";

/** The single message of a file rewrite; the current text goes in as it is, unfenced. */
export function buildRewriteMessage(path: string, currentText: string, instruction: string): string {
  return `File: ${path}\n\nCurrent content:\n${currentText}\n\nInstruction: ${instruction}`;
}
