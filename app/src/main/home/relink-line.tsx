/**
 * The reminder to link Battle.net again, while the roster says the link is
 * due. Linking opens the browser like the sign-in; Cancel ends the wait and
 * leaves the reminder up.
 */
import { useEffect, useRef, useState } from "preact/hooks";
import { commands } from "../../shared/commands";
import { logFailure } from "../../shared/log";
import type { PageView } from "../../shared/page-state";
import { Subscriptions } from "../../shared/subscriptions";
import { ErrorNote } from "../frame";
import { usePress } from "../press";

export function RelinkLine({ page }: { page: PageView }) {
  const [due, setDue] = useState(false);
  const cancelled = useRef(false);
  const link = usePress(
    () => {
      cancelled.current = false;
      return commands.quillorySignIn(true);
    },
    {
      done: (account) => {
        page.setAccount(account);
        if (!cancelled.current) setDue(false);
      },
    },
  );
  const signing = link.busy;

  useEffect(() => {
    let open = true;
    // An event is newer than any answer to the question asked on entry.
    let heard = false;
    commands.battlenetRelinkDue().then(
      (answer) => open && !heard && setDue(answer === true),
      () => open && !heard && setDue(false),
    );
    const subscriptions = new Subscriptions();
    subscriptions.add("battlenet-relink-due", (payload) => {
      heard = true;
      setDue(payload === true);
    });
    return () => {
      open = false;
      subscriptions.end();
    };
  }, []);

  if (!due) return null;

  const cancel = () => {
    cancelled.current = true;
    commands.cancelQuillorySignIn().catch((fault: unknown) => logFailure("sign-in", fault));
  };

  return (
    <section>
      <p class="relink-line">
        {signing ? "Finish signing in in your browser." : "Link Battle.net again so Quillory keeps finding your characters."}
        <button type="button" class="link" onClick={signing ? cancel : link.run}>
          {signing ? "Cancel" : "Link Battle.net"}
        </button>
      </p>
      {!signing && <ErrorNote text={link.error} />}
    </section>
  );
}
