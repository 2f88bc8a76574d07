export { createSessionStore, SESSION_STORAGE_KEY, SESSION_TOKEN_ACCOUNT } from "./sessionStore";
export type { Session, SessionStore, SessionStoreOptions, SessionUser } from "./sessionStore";
export { parseCallbackUrl } from "./parseCallbackUrl";
export { PENDING_SIGN_IN_MS, SIGN_IN_RETRY_MS, SignInController } from "./SignInController";
export type { SignInControllerOptions, SignInState } from "./SignInController";
