// How the signed-in user appears in the sidebar. The account site may send a name that is absent,
// null or empty; the e-mail is always sent but may be empty.
import type { SessionUser } from "../session";

/**
 * The avatar's letter: the first UTF-16 unit of the name, else of the e-mail, upper-cased (which
 * may give more than one letter, as "ß" gives "SS"); "U" when both are empty.
 */
export function avatarLetter(user: SessionUser): string {
  const name = typeof user.name === "string" ? user.name : "";
  if (name !== "") return name.charAt(0).toUpperCase();
  const email = typeof user.email === "string" ? user.email : "";
  if (email !== "") return email.charAt(0).toUpperCase();
  return "U";
}

/** The name as stored; "User" only when there is none. An empty name stays empty. */
export function nameLine(user: SessionUser): string {
  return typeof user.name === "string" ? user.name : "User";
}
