import { Copy, SquareTerminal, User } from "lucide-react";
import { useRef } from "react";

export interface SignInScreenProps {
  signingIn: boolean;
  error: string | null;
  /** The sign-in page's address when no browser could be opened for it; shown to open by hand. */
  signInUrl: string | null;
  /** The account site's base URL; its host name is named in the hint. */
  accountUrl: string;
  onSignIn: () => void;
}

export function SignInScreen({
  signingIn,
  error,
  signInUrl,
  accountUrl,
  onSignIn,
}: SignInScreenProps) {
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
          {signInUrl !== null && <ManualSignInLink url={signInUrl} />}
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

/** The sign-in address for a browser the system could not open: to select, or to copy whole. */
function ManualSignInLink({ url }: { url: string }) {
  const linkRef = useRef<HTMLElement>(null);

  async function copy() {
    try {
      await navigator.clipboard.writeText(url);
    } catch {
      // No clipboard access for the page: select the address, so the user's own copy takes it.
      const link = linkRef.current;
      const selection = window.getSelection();
      if (!link || !selection) return;
      selection.selectAllChildren(link);
    }
  }

  return (
    <div className="sign-in-link">
      <code ref={linkRef} className="sign-in-link-url">
        {url}
      </code>
      <button type="button" className="ghost-btn" onClick={() => void copy()}>
        <Copy size={14} aria-hidden="true" />
        Copy link
      </button>
    </div>
  );
}
