/**
 * Settings: the account, the add-ons and the game folder, sharing, the
 * privacy notes, and about: the version, the offer to restart into a
 * downloaded update, and running the setup again.
 */
import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import { commands } from "../../shared/commands";
import { AppMark, BrandLogo } from "../../shared/elements";
import { SITES, shortHostName } from "../../shared/hosts";
import { logFailure } from "../../shared/log";
import { phaseOf, type PageView } from "../../shared/page-state";
import { Subscriptions } from "../../shared/subscriptions";
import type { AddonStatus, AppInfo } from "../../shared/types";
import { BackButton, ErrorNote, SiteLinks, TopBar } from "../frame";
import { usePress } from "../press";
import { AddonRowText, GameFolder, SharingSwitch } from "../setup";
import { privacyLines, rowErrorShown, rowErrorText, rowSide } from "./rules";

function Setting({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <section class="setting">
      <div class="setting-label">
        <h2>{title}</h2>
      </div>
      {children}
    </section>
  );
}

function AddonRow({ page, row }: { page: PageView; row: AddonStatus }) {
  const phase = phaseOf(page.installs, row.id);
  // A folder that went away is told once, by the folder block: installs there fail for that reason.
  const gone = page.folderGone === true;
  const errorShown = !gone && rowErrorShown(row, phase, page.settings?.addons ?? []);
  const side = rowSide(row, phase, errorShown);
  const folder = page.settings?.wowPath ?? null;
  return (
    <li class={row.available ? "addon-row" : "addon-row is-soon"}>
      <AddonRowText row={row}>{errorShown && <ErrorNote text={rowErrorText(row)} />}</AddonRowText>
      <span class="addon-row-side">
        {side.kind === "soon" && <span class="muted">Coming soon</span>}
        {side.kind === "working" && (
          <span class="status">
            <span class="spinner" />
            {side.text}
          </span>
        )}
        {side.kind === "installed" && (
          <>
            <span class="muted">{side.text}</span>
            {side.retry && (
              <button type="button" class="link" onClick={() => void page.update([row.id])}>
                Try again
              </button>
            )}
          </>
        )}
        {side.kind === "install" && (
          <button
            type="button"
            class="btn btn-secondary btn-sm"
            disabled={folder === null || gone}
            onClick={() => void page.install(row.id)}
          >
            {side.text}
          </button>
        )}
      </span>
    </li>
  );
}

/** The `app_info` answer, and whether an update waits, asked again on every `update-ready`. */
function useAbout(): { info: AppInfo | undefined; updateReady: boolean } {
  const [info, setInfo] = useState<AppInfo | undefined>(undefined);
  const [updateReady, setUpdateReady] = useState(false);
  useEffect(() => {
    let open = true;
    commands.appInfo().then(
      (answer) => open && setInfo(answer),
      (fault: unknown) => logFailure("about", fault),
    );
    const ask = () => {
      commands.updateReady().then(
        (ready) => open && setUpdateReady(ready === true),
        () => open && setUpdateReady(false),
      );
    };
    ask();
    const subscriptions = new Subscriptions();
    subscriptions.add("update-ready", ask);
    return () => {
      open = false;
      subscriptions.end();
    };
  }, []);
  return { info, updateReady };
}

export function SettingsView({ page, back }: { page: PageView; back: () => void }) {
  const { info, updateReady } = useAbout();
  const share = usePress((on: boolean) => commands.updateSettings({ shareSightings: on }), {
    done: (saved) => page.setSettings(saved),
    failed: (fault) => logFailure("sharing", fault),
  });
  const signOut = usePress(() => commands.signOutAccount(), {
    done: (account) => page.setAccount(account),
    failed: (fault) => logFailure("sign-out", fault),
  });
  const restart = usePress(() => commands.restartForUpdate());
  const rerun = usePress(() => commands.updateSettings({ onboarded: false }));
  const settings = page.settings;
  const site = shortHostName(SITES.maker);

  return (
    <div class="shell">
      <TopBar>
        <BackButton onClick={back} />
        <h1 class="topbar-title">Settings</h1>
        <span class="topbar-spacer" />
      </TopBar>
      <main class="content settings">
        <Setting title="Account">
          <div class="account">
            <div class="account-line">
              <span class="account-names">
                <span class="account-email">{page.account?.email}</span>
                <span class="muted">{page.account?.battletag}</span>
              </span>
              <button type="button" class="btn btn-ghost btn-sm" disabled={signOut.busy} onClick={signOut.run}>
                Sign out
              </button>
            </div>
            <ErrorNote text={signOut.error} />
          </div>
        </Setting>
        <Setting title="Add-ons">
          <div class="addon">
            <ul class="addon-rows">
              {(page.addons ?? []).map((row) => (
                <AddonRow key={row.id} page={page} row={row} />
              ))}
            </ul>
            <GameFolder folder={settings?.wowPath} showPath gone={page.folderGone === true} />
            <ErrorNote text={page.chars?.problem} />
          </div>
        </Setting>
        <Setting title="Sharing">
          <div class="addon">
            <ul class="addon-rows">
              <li class="addon-row">
                <SharingSwitch
                  checked={settings?.shareSightings === true}
                  onChange={share.run}
                  disabled={share.busy}
                />
              </li>
            </ul>
            {share.error !== undefined && <p class="field-note is-error">Couldn’t save your choice. Try again.</p>}
          </div>
        </Setting>
        <Setting title="Privacy">
          <ul class="plain-list">
            {privacyLines(site).map((line) => (
              <li key={line}>{line}</li>
            ))}
          </ul>
        </Setting>
        <Setting title="About">
          <div class="about">
            <div class="about-line">
              <AppMark size={32} />
              <span>
                Quillory {info && <b>{info.version}</b>}
              </span>
            </div>
            {updateReady && (
              <div class="about-update">
                <span>A new version of Quillory is ready.</span>
                <button type="button" class="btn btn-primary btn-sm" disabled={restart.busy} onClick={restart.run}>
                  Restart now
                </button>
              </div>
            )}
            <ErrorNote text={restart.error} />
            <BrandLogo height={28} />
            <button type="button" class="link" disabled={rerun.busy} onClick={rerun.run}>
              Run setup again
            </button>
            <ErrorNote text={rerun.error} />
          </div>
        </Setting>
      </main>
      <SiteLinks />
    </div>
  );
}
