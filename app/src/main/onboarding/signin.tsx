/**
 * Signing in with the maker's account, on the setup's sign-in step and on
 * the sign-in page. The backend opens the browser and waits for it; Cancel
 * ends the wait, and the sign-in then answers with the account as it stands.
 */
import { useState } from "preact/hooks";
import { commands } from "../../shared/commands";
import { Glyph } from "../../shared/elements";
import { logFailure } from "../../shared/log";
import type { PageView } from "../../shared/page-state";
import type { AccountStatus } from "../../shared/types";
import { BackButton, ErrorNote } from "../frame";
import { usePress } from "../press";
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
  const signIn = usePress(() => commands.quillorySignIn(false), {
    done: (account) => {
      page.setAccount(account);
      if (readiness(account) === "ready") done?.(account);
    },
  });
  const signOut = usePress(() => commands.signOutAccount(), { done: (account) => page.setAccount(account) });
  // One error line for both: the refusal of the one pressed last.
  const [outLast, setOutLast] = useState(false);
  const error = (outLast ? signOut : signIn).error;
  const signing = signIn.busy;
  const signingOut = signOut.busy;
  const startSignIn = () => {
    setOutLast(false);
    signIn.run();
  };
  const startSignOut = () => {
    setOutLast(true);
    signOut.run();
  };

  const cancel = () => {
    commands.cancelQuillorySignIn().catch((fault: unknown) => logFailure("sign-in", fault));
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
          <button type="button" class="link" disabled={signingOut} onClick={startSignOut}>
            Sign out
          </button>
        </div>
      )}
      <div class="step-actions">
        {back && !signing ? <BackButton onClick={back} /> : <span />}
        {signing ? (
          <button type="button" class="btn btn-ghost" onClick={cancel}>
            Cancel
          </button>
        ) : (
          <button type="button" class="btn btn-primary" disabled={signingOut} onClick={startSignIn}>
            Sign in <Glyph name="arrow-right" size={16} />
          </button>
        )}
      </div>
    </section>
  );
}
