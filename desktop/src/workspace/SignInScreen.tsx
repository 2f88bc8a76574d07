import { SquareTerminal, User } from "lucide-react";

export interface SignInScreenProps {
  signingIn: boolean;
  error: string | null;
  /** The account site's base URL; its host name is named in the hint. */
  accountUrl: string;
  onSignIn: () => void;
}

export function SignInScreen({ signingIn, error, accountUrl, onSignIn }: SignInScreenProps) {
  return (
    <div className="shell">
      <header className="topbar">
        <div className="brand">
          <span className="brand-icon">
            <SquareTerminal size={16} aria-hidden="true" />
          </span>
          Quillon
        </div>
      </header>
      <main className="main">
        <div className="hero-card">
          <h1>Sign in to Quillon</h1>
          <p>
            Create your account on the website, then connect this app through your browser. API keys
            stay on this device — never on our servers.
          </p>
          <button
            type="button"
            className={signingIn ? "primary-btn is-loading" : "primary-btn"}
            disabled={signingIn}
            onClick={onSignIn}
          >
            <User size={16} aria-hidden="true" />
            {signingIn ? "Waiting for browser…" : "Sign in with browser"}
          </button>
          {error !== null && <p className="error-text">{error}</p>}
          <p className="hint">
            Opens {hostName(accountUrl)} in your browser. If you're already signed in, you'll return
            here automatically.
          </p>
        </div>
      </main>
    </div>
  );
}

function hostName(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    // A build setting that is no URL at all: name it as it stands rather than nothing.
    return url;
  }
}
