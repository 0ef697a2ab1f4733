/**
 * The gallery: each shared element, setup element, tour picture and class
 * group of the main window, drawn from the fixtures, and the page's shared
 * data on the fake backend that the browser tests keep in Node.
 */
import { render } from "preact";
import "../../src/shared";
import "../../src/main/main.css";
import "./gallery.css";
import * as fixtures from "../../test/fixtures";
import {
  AppMark,
  Avatar,
  BrandLogo,
  Credit,
  GLYPH_NAMES,
  Glyph,
  ItemList,
  Money,
  QuestList,
  Slot,
  XpBar,
} from "../../src/shared/elements";
import { classColor, identityLine, qualityClass } from "../../src/shared/format";
import { itemIconLookup } from "../../src/shared/icons";
import { phaseOf, usePageState, type PageView } from "../../src/shared/page-state";
import {
  AddonRows,
  ConnectedLine,
  GameFolder,
  InstallLine,
  SharingSwitch,
  trackerState,
} from "../../src/main/setup";
import { CharactersPicture, TourPicture, type TourPage } from "../../src/main/tour";

const connected = fixtures.characters.connected.characters;
const odd = fixtures.characters.odd.characters;
const doran = fixtures.sheets.doran;
const oddSheet = fixtures.sheets.odd;
const TOUR: TourPage[] = ["quillory", "talvon", "quillory-search", "brennick", "app"];

function Tour() {
  return (
    <section id="tour">
      <h2>Tour</h2>
      <div class="tour">
        <div class="tour-text">
          <h1>Talvon: all your characters in one place</h1>
          <p class="lead">
            Gold, levels, bags, bank and quests for every character, plus Talvon's guides in game.
          </p>
          <p class="tour-soon">Coming soon</p>
          <div class="dots" role="img" aria-label="Page 2 of 5">
            {TOUR.map((page) => (
              <span key={page} class={page === "talvon" ? "is-current" : undefined} />
            ))}
          </div>
          <div class="step-actions">
            <button type="button" class="btn btn-ghost">
              <Glyph name="arrow-left" size={16} /> Back
            </button>
            <button type="button" class="btn btn-primary">
              Next <Glyph name="arrow-right" size={16} />
            </button>
          </div>
        </div>
        <div class="tour-visual">
          <CharactersPicture />
        </div>
      </div>
      <div class="gallery-stages">
        {TOUR.map((page) => (
          <TourPicture key={page} page={page} />
        ))}
      </div>
    </section>
  );
}

function PageData({ page }: { page: PageView }) {
  const rows = page.addons ?? [];
  return (
    <section id="page-data">
      <h2>Shared page data</h2>
      <dl class="gallery-facts">
        <dt>Folder</dt>
        <dd id="fact-folder">{page.settings === undefined ? "unknown" : (page.settings.wowPath ?? "none")}</dd>
        <dt>Account</dt>
        <dd id="fact-account">{page.account?.email ?? "none"}</dd>
        <dt>Sync</dt>
        <dd id="fact-sync">{page.sync?.status ?? "none"}</dd>
        <dt>Tracker</dt>
        <dd id="fact-tracker">{trackerState(page.settings?.wowPath, page.chars)}</dd>
        <dt>Battle.net</dt>
        <dd id="fact-bnet">{page.bnet?.length ?? "none"}</dd>
      </dl>
      <div class="addon">
        <GameFolder folder={page.settings?.wowPath} showPath />
        {rows.map((row) => (
          <InstallLine
            key={row.id}
            row={row}
            phase={phaseOf(page.installs, row.id)}
            chars={page.chars}
            retry={() => void page.install(row.id)}
          />
        ))}
        {page.chars && page.chars.characters.length > 0 && <ConnectedLine chars={page.chars} />}
      </div>
      <AddonRows rows={rows} selected={page.settings?.addons ?? []} onChange={() => {}} />
      <SharingSwitch checked={page.settings?.shareSightings ?? false} onChange={() => {}} />
    </section>
  );
}

function Elements() {
  return (
    <section id="elements">
      <h2>Elements</h2>
      <div class="gallery-row" id="avatars">
        {connected.map((c) => (
          <Avatar key={c.key} character={c} />
        ))}
        {connected.slice(0, 2).map((c) => (
          <Avatar key={`${c.key} small`} character={c} size={32} />
        ))}
        {odd.map((c) => (
          <Avatar key={c.key} character={c} size={44} />
        ))}
      </div>
      <div class="gallery-row" id="money">
        {[123_456_789, 410_790, 100, 0, -5, null, Number.NaN, Number.POSITIVE_INFINITY].map((copper, i) => (
          <Money key={i} copper={copper} />
        ))}
      </div>
      <div class="gallery-row" id="xp">
        <XpBar character={connected[0]} label />
        <XpBar character={connected[1]} label />
        <XpBar character={odd[0]} label />
      </div>
      <div class="gallery-row" id="slots">
        {[0, 1, 2, 3, 4, 5, 6, 7, 9, -1, null].map((quality, i) => (
          <Slot key={i} quality={quality} size={40} count={i === 2 ? 10_000 : i + 1} />
        ))}
      </div>
      <div class="gallery-row" id="qualities">
        {[0, 1, 2, 3, 4, 5, 6, 7].map((q) => (
          <span key={q} class={qualityClass(q)}>
            {`Quality ${q}`}
          </span>
        ))}
      </div>
      <div class="gallery-row" id="item-lists">
        <div class="gallery-part">
          <ItemList stacks={doran.bags!} />
        </div>
        <div class="gallery-part">
          <ItemList stacks={oddSheet.bags!} size={30} />
        </div>
      </div>
      <div class="gallery-part" id="quest-list">
        <QuestList quests={[...doran.quests!, ...oddSheet.quests!]} level={34} />
      </div>
      <div class="gallery-row" id="brand">
        <BrandLogo />
        <BrandLogo height={34} />
        <AppMark />
        <Credit />
      </div>
      <div class="gallery-row" id="glyphs">
        {GLYPH_NAMES.map((name) => (
          <Glyph key={name} name={name} />
        ))}
      </div>
      <ul class="char-list" id="odd-names">
        {odd.map((c) => (
          <li key={c.key}>
            <button type="button" class="char-row">
              <Avatar character={c} size={44} />
              <span class="char-main">
                <span class="char-line">
                  <b class="char-name" style={{ "--class": classColor(c.class) }}>
                    {c.name}
                  </b>
                  <span class="char-when">{c.zone}</span>
                </span>
                <span class="char-sub">{`${identityLine(c)} · ${c.guild ?? ""}`}</span>
              </span>
              <span class="char-go">
                <Glyph name="chevron-right" />
              </span>
            </button>
          </li>
        ))}
      </ul>
      <p class="field-note is-error" id="odd-problem">
        {fixtures.characters.odd.problem}
      </p>
      <p class="addon-path" id="odd-path">
        <span class="muted small">{fixtures.settings.odd.wowPath}</span>
      </p>
    </section>
  );
}

function Controls() {
  return (
    <section id="controls">
      <h2>Controls</h2>
      <div class="actions">
        <button type="button" class="btn btn-primary">
          Continue <Glyph name="arrow-right" size={16} />
        </button>
        <button type="button" class="btn btn-secondary">
          Choose game folder
        </button>
        <button type="button" class="btn btn-ghost">
          Skip
        </button>
        <button type="button" class="btn btn-secondary btn-sm">
          Try again
        </button>
        <button type="button" class="btn btn-primary" disabled>
          Disabled
        </button>
        <button type="button" class="link">
          Change
        </button>
        <button type="button" class="icon-btn" aria-label="Settings">
          <Glyph name="settings" />
        </button>
      </div>
      <p class="status">
        <span class="status-dot is-ok" />
        Quillory Collector installed.
      </p>
      <p class="status">
        <span class="status-dot is-warn" /> World of Warcraft wasn't found on this computer.
      </p>
      <p class="status">
        <span class="status-dot" />
        Waiting for the game.
      </p>
      <p class="status">
        <span class="spinner" /> Installing Talvon…
      </p>
      <p class="field-note">A note.</p>
      <p class="field-note is-ok">Saved.</p>
      <div class="onboarding-top">
        <BrandLogo height={34} />
        <div class="steps">
          <span class="is-done" role="img" aria-label="Step 1 of 3" />
          <span class="is-current" role="img" aria-label="Step 2 of 3" />
          <span role="img" aria-label="Step 3 of 3" />
        </div>
      </div>
      <ul class="benefits">
        <li class="is-ok">
          <Glyph name="check" /> Talvon add-on connected
        </li>
        <li>
          <Glyph name="check" /> Talvon add-on installed. Type /reload in game to add your characters.
        </li>
      </ul>
      <div class="topbar">
        <span class="topbar-spacer" />
        <span class="topbar-title">Quillory</span>
        <button type="button" class="icon-btn" aria-label="Settings">
          <Glyph name="settings" />
        </button>
      </div>
      <nav class="site-links">
        {["talvon.example", "quillory.example", "brennick.example"].map((host) => (
          <button key={host} type="button" class="site-link">
            {host}
          </button>
        ))}
      </nav>
    </section>
  );
}

function SetupLines() {
  const noData = fixtures.characters.noData;
  const installed = fixtures.addons.installed;
  return (
    <section id="setup">
      <h2>Setup</h2>
      <div class="addon">
        <GameFolder folder={null} />
        <InstallLine row={installed[0]} phase="done" chars={noData} found={{ version: "2.2.0" }} retry={() => {}} />
        <InstallLine row={fixtures.addons.noFolder[1]} phase="failed" chars={noData} retry={() => {}} chooseFolder={() => {}} />
        <InstallLine row={fixtures.addons.updateFailed[0]} phase={undefined} chars={noData} retry={() => {}} />
        <InstallLine row={fixtures.addons.noFolder[2]} phase="installing" chars={noData} retry={() => {}} />
      </div>
      <AddonRows rows={fixtures.addons.odd} selected={["quillory"]} onChange={() => {}} />
    </section>
  );
}

function Sheet() {
  const lookup = itemIconLookup();
  const free = Math.max(0, (oddSheet.summary.bagSlots?.total ?? 0) - (oddSheet.bags?.length ?? 0));
  return (
    <section id="sheet">
      <h2>Character sheet</h2>
      <div class="sheet-page">
        <div class="sheet-head" id="sheet-head">
          <Avatar character={doran.summary} size={64} />
          <div class="sheet-who">
            <h1 class="class-name" style={{ "--class": classColor(doran.summary.class) }}>
              {doran.summary.name}
            </h1>
            <p class="muted">
              {identityLine(doran.summary)}
              <span class="guild">{doran.summary.guild}</span>
            </p>
            <XpBar character={doran.summary} label />
          </div>
          <div class="sheet-side">
            <Money copper={doran.summary.money} />
            <span class="muted small">1d 1h played</span>
          </div>
        </div>
        <div class="sheet-cols" id="sheet-cols">
          <div class="sheet-col">
            <div class="part">
              <div class="part-head">
                <h2>Bags</h2>
                <span class="muted small">30 / 64</span>
              </div>
              <ItemList stacks={doran.bags!} />
            </div>
          </div>
          <div class="sheet-col">
            <div class="part">
              <div class="part-head">
                <h2>Quests</h2>
              </div>
              <QuestList quests={doran.quests!} level={doran.summary.level} />
            </div>
            <div class="part">
              <div class="part-head">
                <h2>Reputation</h2>
              </div>
              <ul class="meters">
                {[...doran.reputation, ...oddSheet.reputation].map((standing) => (
                  <li key={standing.name}>
                    <span class="meter-name">
                      <span>{standing.name}</span>
                      <span>{standing.standing}</span>
                    </span>
                    <span class="meter">
                      <span style={{ width: `${standing.max > 0 ? Math.min(1, Math.max(0, standing.value / standing.max)) * 100 : 0}%` }} />
                    </span>
                    <span class="meter-value">{`${standing.value} / ${standing.max}`}</span>
                  </li>
                ))}
              </ul>
            </div>
          </div>
        </div>
        <div class="part gallery-part" id="bag-part">
          <div class="part-head">
            <h2>Bag grid</h2>
          </div>
          <div class="bag-grid">
            {oddSheet.bags!.map((stack, i) => (
              <Slot key={i} icon={lookup(stack.id)} quality={stack.quality} size={40} count={stack.count} />
            ))}
            {Array.from({ length: free }, (_, i) => (
              <span key={`free ${i}`} class="bag-free" />
            ))}
          </div>
        </div>
        <div class="wow-tooltip gallery-tooltip">
          <span class="q4">Helm of Might</span>
          <div class="wow-tooltip-count">×1</div>
        </div>
      </div>
    </section>
  );
}

function Settings() {
  return (
    <section id="settings">
      <h2>Settings</h2>
      <div class="settings">
        <div class="setting" id="setting-first">
          <div class="setting-label">
            <h2>Game folder</h2>
            <p class="muted small">Where World of Warcraft is installed.</p>
          </div>
          <div class="addon">
            <p class="addon-path">
              <span class="muted small">/games/World of Warcraft/_forever_</span>
              <button type="button" class="link">
                Change
              </button>
            </p>
          </div>
        </div>
        <div class="setting">
          <div class="setting-label">
            <h2>About</h2>
          </div>
          <div class="about">
            <BrandLogo />
            <div class="about-line">
              <AppMark />
              <span>Quillory 0.1.17</span>
            </div>
          </div>
        </div>
      </div>
    </section>
  );
}

function Gallery() {
  const page = usePageState();
  return (
    <main class="gallery">
      <Tour />
      <PageData page={page} />
      <Elements />
      <Controls />
      <SetupLines />
      <Sheet />
      <Settings />
    </main>
  );
}

const root = document.getElementById("root") as HTMLElement;
render(<Gallery />, root);

declare global {
  interface Window {
    gallery?: { unmount(): void };
  }
}

// The tests end the gallery to see its subscriptions go.
window.gallery = { unmount: () => render(null, root) };
