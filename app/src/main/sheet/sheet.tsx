/**
 * One character's sheet. A character of the tracker add-on is read with
 * wow_sheet, again on every refresh of the characters so a game save updates
 * the open sheet; a Battle.net character comes from the roster the page
 * already holds and shows only its gear and professions.
 */
import { useEffect, useState } from "preact/hooks";
import { commands, errorText } from "../../shared/commands";
import { Avatar, Credit, ItemList, Money, QuestList, XpBar } from "../../shared/elements";
import { classColor, identityLine, playedTime, timeAgo, zoneText } from "../../shared/format";
import type { PageView } from "../../shared/page-state";
import type { CharacterSheet, CharacterSummary } from "../../shared/types";
import { BackButton, ErrorNote, SettingsButton, SiteLinks, TopBar } from "../frame";
import { BagGrid, GearList, Muted, Part, SkillList, StandingList } from "./parts";
import { bagMeta, freeSlots, isBnetKey, itemLevelMeta, mailMeta } from "./rules";

/** The small line under the name: where, when saved, and time played. */
export function placeLine(s: CharacterSummary, now?: number): string {
  const zone = zoneText(s.zone, s.subzone);
  const played = playedTime(s.played);
  return `${zone === "" ? "" : `${zone}. `}Updated ${timeAgo(s.savedAt, now)}.${played ? ` Played ${played}.` : ""}`;
}

function Head({ summary, bnet }: { summary: CharacterSummary; bnet: boolean }) {
  return (
    <div class="sheet-head">
      <Avatar character={summary} size={64} />
      <div class="sheet-who">
        <h1 class="class-name" style={{ "--class": classColor(summary.class) }}>
          {summary.name}
        </h1>
        <p class="muted">
          {identityLine(summary)}
          {summary.guild && <span class="guild">{`<${summary.guild}>`}</span>}
        </p>
        <p class="muted small">{placeLine(summary)}</p>
        <XpBar character={summary} label />
      </div>
      {!bnet && (
        <div class="sheet-side">
          <Money copper={summary.money} />
        </div>
      )}
    </div>
  );
}

function GearPart({ sheet }: { sheet: Pick<CharacterSheet, "gear" | "itemLevel"> }) {
  return (
    <Part title="Gear" meta={itemLevelMeta(sheet.itemLevel)}>
      {sheet.gear.length > 0 ? <GearList gear={sheet.gear} /> : <Muted>Not saved yet.</Muted>}
    </Part>
  );
}

function BnetColumns({ sheet }: { sheet: CharacterSheet }) {
  return (
    <>
      <div class="sheet-cols">
        <div class="sheet-col">
          <GearPart sheet={sheet} />
        </div>
        {sheet.professions.length > 0 && (
          <div class="sheet-col">
            <Part title="Professions">
              <SkillList professions={sheet.professions} />
            </Part>
          </div>
        )}
      </div>
      <Credit />
    </>
  );
}

function SavedColumns({ sheet, summary }: { sheet: CharacterSheet; summary: CharacterSummary }) {
  const mail = mailMeta(sheet.mail);
  return (
    <div class="sheet-cols">
      <div class="sheet-col">
        <Part title="Bags" meta={bagMeta(summary.bagSlots)}>
          {sheet.bags === null ? (
            <Muted>Not saved yet.</Muted>
          ) : sheet.bags.length > 0 ? (
            <BagGrid stacks={sheet.bags} free={freeSlots(summary.bagSlots)} />
          ) : (
            <Muted>Empty.</Muted>
          )}
        </Part>
        <Part title="Bank">
          {sheet.bank === null ? (
            <Muted>Open your bank in game to see it here.</Muted>
          ) : sheet.bank.length > 0 ? (
            <BagGrid stacks={sheet.bank} />
          ) : (
            <Muted>Empty.</Muted>
          )}
        </Part>
        {mail !== undefined && sheet.mail && (
          <Part title="Mail" meta={mail}>
            {sheet.mail.items.length > 0 && <ItemList stacks={sheet.mail.items} />}
          </Part>
        )}
        {sheet.professions.length > 0 && (
          <Part title="Professions">
            <SkillList professions={sheet.professions} />
          </Part>
        )}
      </div>
      <div class="sheet-col">
        <Part
          title="Quests"
          meta={sheet.quests && sheet.quests.length > 0 ? `${sheet.quests.length} in your log` : undefined}
        >
          {sheet.quests === null ? (
            <Muted>Not saved yet.</Muted>
          ) : sheet.quests.length > 0 ? (
            <QuestList quests={sheet.quests} level={summary.level} />
          ) : (
            <Muted>No quests in your log.</Muted>
          )}
        </Part>
        <GearPart sheet={sheet} />
        {sheet.reputation.length > 0 && (
          <Part title="Reputation">
            <StandingList standings={sheet.reputation} />
          </Part>
        )}
      </div>
    </div>
  );
}

/**
 * The saved sheet of a tracker character: asked for whenever the key or the
 * characters change; an answer to an older request, or one that comes after
 * the view was left, is dropped; a refusal keeps the sheet already shown.
 */
function useSavedSheet(key: string, chars: PageView["chars"], wanted: boolean) {
  const [state, setState] = useState<{ key: string; sheet?: CharacterSheet; error?: string }>({ key });
  useEffect(() => {
    if (!wanted) return;
    let current = true;
    commands.sheet(key).then(
      (sheet) => current && setState({ key, sheet }),
      (fault: unknown) =>
        current && setState((old) => ({ key, sheet: old.key === key ? old.sheet : undefined, error: errorText(fault) })),
    );
    return () => {
      current = false;
    };
  }, [key, chars, wanted]);
  // A new character starts with nothing loaded.
  return state.key === key ? state : { key };
}

export function Sheet({
  page,
  characterKey,
  back,
  openSettings,
}: {
  page: PageView;
  characterKey: string;
  back: () => void;
  openSettings: () => void;
}) {
  const bnet = isBnetKey(characterKey);
  const loaded = useSavedSheet(characterKey, page.chars, !bnet);
  const record = bnet ? page.bnet?.find((s) => s.summary.key === characterKey) : undefined;
  const fallback = page.chars?.characters.find((c) => c.key === characterKey);
  const summary = bnet ? record?.summary : (loaded.sheet?.summary ?? fallback);
  return (
    <div class="shell">
      <TopBar>
        <BackButton onClick={back} />
        <SettingsButton onClick={openSettings} />
      </TopBar>
      <main class="content sheet-page">
        {summary && <Head summary={summary} bnet={bnet} />}
        {!bnet && <ErrorNote text={loaded.error} />}
        {bnet && record && <BnetColumns sheet={record} />}
        {!bnet && loaded.sheet && <SavedColumns sheet={loaded.sheet} summary={summary ?? loaded.sheet.summary} />}
      </main>
      <SiteLinks />
    </div>
  );
}
