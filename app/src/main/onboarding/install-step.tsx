/** Installing the chosen add-ons into the game folder, and the characters they found. */
import { useEffect, useState } from "preact/hooks";
import { commands } from "../../shared/commands";
import { Avatar, Glyph, Money } from "../../shared/elements";
import { classColor, identityLine } from "../../shared/format";
import { isFolderGone, phaseOf, type PageView } from "../../shared/page-state";
import type { AddonStatus, CharactersPayload, Settings } from "../../shared/types";
import { BackButton, ErrorNote } from "../frame";
import { GameFolder, InstallLine, installTrouble, useGameFolderFinder } from "../setup";
import { InstallWork } from "./install-work";

/** The status rows the user chose that can be installed, in list order. */
export function chosenRows(rows: readonly AddonStatus[] | undefined, settings: Pick<Settings, "addons">): AddonStatus[] {
  return (rows ?? []).filter((row) => row.available && settings.addons.includes(row.id));
}

/** Continue waits for a folder and for every chosen add-on to be in place. */
export function canContinue(
  folder: string | null,
  chosen: readonly AddonStatus[],
  installs: PageView["installs"],
): boolean {
  return (
    folder !== null &&
    chosen.length > 0 &&
    chosen.every((row) => {
      const phase = phaseOf(installs, row.id);
      return row.installed && (phase === "done" || phase === "update-failed");
    })
  );
}

const FOUND_SHOWN = 4;

function FoundList({ chars }: { chars: CharactersPayload }) {
  const shown = chars.characters.slice(0, FOUND_SHOWN);
  const more = chars.characters.length - shown.length;
  return (
    <ul class="found">
      {shown.map((c) => (
        <li key={c.key}>
          <Avatar character={c} size={32} />
          <span class="found-who">
            <b class="class-name" style={{ "--class": classColor(c.class) }}>
              {c.name}
            </b>
            <span>{identityLine(c)}</span>
          </span>
          <Money copper={c.money} />
        </li>
      ))}
      {more > 0 && <li class="found-more">{`and ${more} more`}</li>}
    </ul>
  );
}

export function InstallStep({
  page,
  settings,
  back,
  next,
}: {
  page: PageView;
  settings: Settings;
  back: () => void;
  next: () => void;
}) {
  const folder = settings.wowPath;
  const finder = useGameFolderFinder(folder, false);
  const [, setVersion] = useState(0);
  // The work reads the settings and actions as they stand when its answers arrive.
  const [current] = useState(() => ({ page, settings }));
  current.page = page;
  current.settings = settings;
  const [work] = useState(
    () =>
      new InstallWork({
        status: () => {
          const gone = current.page.folderCheck();
          return commands.addonsStatus().catch((fault: unknown) => {
            gone(fault);
            throw fault;
          });
        },
        chosen: () => current.settings.addons,
        install: (id) => current.page.install(id),
        update: (ids) => current.page.update(ids),
        changed: () => setVersion((n) => n + 1),
      }),
  );
  useEffect(() => () => work.leave(), [work]);
  // A folder chosen again after it went away may be the same path: the work starts again then too.
  const folderGone = page.folderGone === true;
  useEffect(() => {
    if (!folderGone) void work.follow(folder);
  }, [work, folder, folderGone]);

  const gone = folder !== null && (page.folderGone === true || isFolderGone(work.error));
  const chosen = chosenRows(page.addons, settings);
  const inTrouble = chosen.some((row) => installTrouble(row, phaseOf(page.installs, row.id)));
  const talvon = chosen.find((row) => row.id === "talvon");
  const showFound = talvon?.installed === true && (page.chars?.characters.length ?? 0) > 0;
  return (
    <section class="onboarding-body">
      <h1>Install your add-ons</h1>
      <div class="addon">
        {gone ? (
          <GameFolder folder={folder} gone />
        ) : folder && work.waiting ? (
          <p class="status">
            <span class="spinner" /> Checking your game folder…
          </p>
        ) : folder ? (
          chosen.map((row) => (
            <InstallLine
              key={row.id}
              row={row}
              phase={phaseOf(page.installs, row.id)}
              chars={page.chars}
              found={work.found(folder, row.id)}
              retry={() => void (row.installed ? page.update([row.id]) : page.install(row.id))}
              chooseFolder={finder.choose}
            />
          ))
        ) : (
          <GameFolder folder={folder} autoDetect />
        )}
        {folder && !gone && !work.waiting && !inTrouble && (
          <button type="button" class="link" onClick={finder.choose}>
            Choose another game folder
          </button>
        )}
        {work.error !== undefined && !gone && (
          <div class="install-line">
            <ErrorNote text={work.error} />
            <div class="actions">
              <button type="button" class="btn btn-secondary btn-sm" onClick={() => void work.retry()}>
                Try again
              </button>
            </div>
          </div>
        )}
        <ErrorNote text={finder.error} />
        <ErrorNote text={page.chars?.problem} />
      </div>
      {showFound && page.chars && <FoundList chars={page.chars} />}
      <div class="step-actions">
        <BackButton onClick={back} />
        <button
          type="button"
          class="btn btn-primary"
          disabled={!canContinue(folder, chosen, page.installs)}
          onClick={next}
        >
          Continue <Glyph name="arrow-right" size={16} />
        </button>
      </div>
    </section>
  );
}
