// How the signed-in user appears in the sidebar. The account site may send a name that is absent,
// null or empty, and an e-mail that is empty; a site answer without a user at all (or with null)
// shows as a user with neither, rather than leaving the window blank.
import type { SessionUser } from "../session";

type ShownUser = SessionUser | null | undefined;

function textMember(user: ShownUser, member: "name" | "email"): string | null {
  if (typeof user !== "object" || user === null) return null;
  const value = user[member];
  return typeof value === "string" ? value : null;
}

/**
 * The avatar's letter: the first UTF-16 unit of the name, else of the e-mail, upper-cased (which
 * may give more than one letter, as "ß" gives "SS"); "U" when both are empty.
 */
export function avatarLetter(user: ShownUser): string {
  const name = textMember(user, "name") ?? "";
  if (name !== "") return name.charAt(0).toUpperCase();
  const email = textMember(user, "email") ?? "";
  if (email !== "") return email.charAt(0).toUpperCase();
  return "U";
}

/** The name as stored; "User" only when there is none. An empty name stays empty. */
export function nameLine(user: ShownUser): string {
  return textMember(user, "name") ?? "User";
}

/** The e-mail as stored; empty when there is none. */
export function emailLine(user: ShownUser): string {
  return textMember(user, "email") ?? "";
}
