/**
 * Home: add-on updates that need attention, the sync line, the reminder to
 * link Battle.net again, and the characters: the tracker add-on's when it is
 * chosen and connected, else the account's Battle.net characters and what is
 * still missing for the tracker add-on.
 */
import { BrandLogo, Credit, Money } from "../../shared/elements";
import { phaseOf, type PageView } from "../../shared/page-state";
import { SettingsButton, SiteLinks, TopBar } from "../frame";
import { InstallLine } from "../setup";
import { CharList } from "./char-list";
import { homeData } from "./derive";
import { RelinkLine } from "./relink-line";
import { SetupBlock } from "./setup-block";
import { SyncLine } from "./sync-line";

export function Home({
  page,
  openSettings,
  openCharacter,
}: {
  page: PageView;
  openSettings: () => void;
  openCharacter: (key: string) => void;
}) {
  const home = homeData(page);
  return (
    <div class="shell">
      <TopBar>
        <BrandLogo height={32} />
        <SettingsButton onClick={openSettings} />
      </TopBar>
      <main class="content">
        {home.attention.map((row) => (
          <div key={row.id} class="addon">
            <InstallLine
              row={row}
              phase={phaseOf(page.installs, row.id)}
              chars={page.chars}
              found={{ version: row.version }}
              retry={() => void page.update([row.id])}
            />
          </div>
        ))}
        <SyncLine sync={page.sync} gameFolder={home.gameFolder} openSettings={openSettings} />
        {!home.local && <RelinkLine page={page} />}
        <section class="chars">
          <div class="chars-head">
            <h1>
              Your characters
              {home.local && page.chars?.sample === true && <span class="sample-note">Sample characters</span>}
            </h1>
            {home.localCharacters.length > 1 && (
              <span class="chars-total">
                All characters <Money copper={home.goldTotal} />
              </span>
            )}
          </div>
          {home.local ? (
            <CharList characters={home.localCharacters} open={openCharacter} />
          ) : (
            <>
              {home.bnetCharacters.length > 0 && (
                <>
                  <CharList characters={home.bnetCharacters} open={openCharacter} money={false} />
                  <Credit />
                </>
              )}
              {home.setupShown ? (
                <SetupBlock page={page} />
              ) : (
                home.bnetCharacters.length === 0 && (
                  <p class="muted">Your characters show here once Battle.net has sent them.</p>
                )
              )}
            </>
          )}
        </section>
      </main>
      <SiteLinks />
    </div>
  );
}
