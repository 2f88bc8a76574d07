export { createSessionStore, SESSION_STORAGE_KEY, SESSION_TOKEN_ACCOUNT } from "./sessionStore";
export type { Session, SessionStore, SessionStoreOptions, SessionUser } from "./sessionStore";
export { parseCallbackUrl } from "./parseCallbackUrl";
export { SignInController } from "./SignInController";
export type { SignInState } from "./SignInController";
