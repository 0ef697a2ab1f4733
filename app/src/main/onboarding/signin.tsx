/**
 * Signing in with the maker's account, on the setup's sign-in step and on
 * the sign-in page. The backend opens the browser and waits for it; Cancel
 * ends the wait, and the sign-in then answers with the account as it stands.
 */
import { useRef, useState } from "preact/hooks";
import { commands, errorText } from "../../shared/commands";
import { Glyph } from "../../shared/elements";
import { logFailure } from "../../shared/log";
import type { PageView } from "../../shared/page-state";
import type { AccountStatus } from "../../shared/types";
import { BackButton, ErrorNote } from "../frame";
import { useAlive } from "../press";
import { readiness } from "../routing";

export function SignInBlock({
  page,
  back,
  done,
}: {
  page: PageView;
  back?: () => void;
  done?: (account: AccountStatus) => void;
}) {
  const alive = useAlive();
  const [signing, setSigning] = useState(false);
  const [signingOut, setSigningOut] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);
  const busy = useRef(false);

  const signIn = () => {
    if (busy.current) return;
    busy.current = true;
    setSigning(true);
    setError(undefined);
    commands.quillorySignIn(false).then(
      (account) => {
        busy.current = false;
        if (!alive()) return;
        setSigning(false);
        page.setAccount(account);
        if (readiness(account) === "ready") done?.(account);
      },
      (fault: unknown) => {
        busy.current = false;
        if (!alive()) return;
        setSigning(false);
        setError(errorText(fault));
      },
    );
  };

  const cancel = () => {
    commands.cancelQuillorySignIn().catch((fault: unknown) => logFailure("sign-in", fault));
  };

  const signOut = () => {
    if (busy.current) return;
    busy.current = true;
    setSigningOut(true);
    setError(undefined);
    commands.signOutAccount().then(
      (account) => {
        busy.current = false;
        if (!alive()) return;
        setSigningOut(false);
        page.setAccount(account);
      },
      (fault: unknown) => {
        busy.current = false;
        if (!alive()) return;
        setSigningOut(false);
        setError(errorText(fault));
      },
    );
  };

  return (
    <section class="signin">
      <h1>Sign in with WoW Quillory</h1>
      <p class="lead">
        {signing
          ? "Finish signing in in your browser."
          : "Quillory uses your WoW Quillory account and finds your characters through Battle.net."}
      </p>
      {!signing && <ErrorNote text={error} />}
      {!signing && page.account?.signedIn === true && (
        <div class="signin-links">
          <button type="button" class="link" disabled={signingOut} onClick={signOut}>
            Sign out
          </button>
        </div>
      )}
      <div class="step-actions">
        {back && !signing ? (
          <BackButton onClick={back} />
        ) : (
          <span />
        )}
        {signing ? (
          <button type="button" class="btn btn-ghost" onClick={cancel}>
            Cancel
          </button>
        ) : (
          <button type="button" class="btn btn-primary" disabled={signingOut} onClick={signIn}>
            Sign in <Glyph name="arrow-right" size={16} />
          </button>
        )}
      </div>
    </section>
  );
}
