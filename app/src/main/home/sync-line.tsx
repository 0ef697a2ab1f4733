/** The line about sharing discoveries: the last save, the last sync and what the collector is doing. */
import { useState } from "preact/hooks";
import { commands, errorText } from "../../shared/commands";
import { logFailure } from "../../shared/log";
import type { SyncStatus } from "../../shared/types";
import { ErrorNote } from "../frame";
import { useAlive } from "../press";
import { syncText, syncTime } from "./derive";

function When({ seconds }: { seconds: number | null }) {
  const time = syncTime(seconds);
  if (!time) return <>—</>;
  return (
    <time dateTime={time.iso} title={time.full}>
      {time.short}
    </time>
  );
}

export function SyncLine({
  sync,
  gameFolder,
  openSettings,
}: {
  sync: SyncStatus | undefined;
  /** Whether a game folder is chosen and still there. */
  gameFolder: boolean;
  openSettings: () => void;
}) {
  const alive = useAlive();
  // The record that was current when Try again was pressed: a newer one brings the button back.
  const [asked, setAsked] = useState<SyncStatus | undefined>(undefined);
  const [error, setError] = useState<string | undefined>(undefined);
  if (!sync) return null;
  const text = syncText(sync.status, gameFolder);
  const requested = asked === sync;
  const retry = () => {
    if (requested) return;
    setAsked(sync);
    setError(undefined);
    commands.retrySync().catch((fault: unknown) => {
      logFailure("sync", fault);
      if (!alive()) return;
      setAsked(undefined);
      setError(errorText(fault));
    });
  };
  return (
    <section class="discovery-status" aria-label="Discovery sharing" aria-live="polite">
      <span>
        Last game save <When seconds={sync.lastGameSave} />
      </span>
      <span>
        Last successful sync <When seconds={sync.lastAcceptedUpload} />
      </span>
      {text !== "" && <span>{text}</span>}
      {sync.status === "retry" && (
        <button type="button" class="link" disabled={requested} onClick={retry}>
          {requested ? "Retry requested" : "Try again"}
        </button>
      )}
      {sync.status === "update" && (
        <button type="button" class="link" onClick={openSettings}>
          Open Settings
        </button>
      )}
      <ErrorNote text={error} />
    </section>
  );
}
