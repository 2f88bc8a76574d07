export {
  createSessionStore,
  SESSION_STORAGE_KEY,
  SESSION_TOKEN_ACCOUNT,
  SIGN_IN_STATE_ECHOED_KEY,
} from "./sessionStore";
export type { Session, SessionStore, SessionStoreOptions, SessionUser } from "./sessionStore";
export { parseCallbackUrl } from "./parseCallbackUrl";
export type { SignInCallback } from "./parseCallbackUrl";
export { PENDING_SIGN_IN_MS, SIGN_IN_RETRY_MS, SignInController } from "./SignInController";
export type { SignInControllerOptions, SignInState } from "./SignInController";
