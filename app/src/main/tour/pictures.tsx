/** The five tour pictures: small mock-ups of what each tour page describes. */
import type { JSX } from "preact";
import { AppMark, Avatar, Glyph, ItemList, Money, QuestList, Slot } from "../../shared/elements";
import { classColor } from "../../shared/format";
import { SITES, shortHostName } from "../../shared/hosts";
import { iconAddress } from "../../shared/icons";
import {
  SAMPLE_CHARACTERS,
  SAMPLE_GUILD,
  SAMPLE_QUESTS,
  SAMPLE_STACKS,
  SAMPLE_TROPHIES,
  type SampleCharacter,
} from "./sample";
import { Stage } from "./stage";

export function TrophyCabinet() {
  return (
    <Stage>
      <div class="mock-cabinet">
        <div class="mock-cabinet-head">
          <span>Trophies</span>
          <span>9 / 120</span>
        </div>
        <div class="mock-trophies">
          {SAMPLE_TROPHIES.map((trophy) => (
            <Slot key={trophy.name} icon={iconAddress(trophy.icon)} quality={trophy.quality} size={52} />
          ))}
          {[0, 1, 2].map((n) => (
            <Slot key={`empty ${n}`} quality={0} size={52} class="is-empty" />
          ))}
        </div>
      </div>
      <div class="mock-tip">
        <span class="q3">Morgaine the Sly</span>
        <span>Rare</span>
        <span class="mock-tip-muted">Elwynn Forest</span>
      </div>
    </Stage>
  );
}

function CharacterRow({ character, open }: { character: SampleCharacter; open: boolean }) {
  return (
    <div class={open ? "mock-char is-open" : "mock-char"}>
      <Avatar character={character} size={28} />
      <span class="mock-char-who">
        <b>{character.name}</b>
        <span>{`Level ${character.level} ${character.race}`}</span>
      </span>
      <Money copper={character.money} />
    </div>
  );
}

export function CharactersPicture() {
  const { d, m, k } = SAMPLE_CHARACTERS;
  const rows = [k, d, m];
  const total = rows.reduce((sum, character) => sum + character.money, 0);
  return (
    <Stage>
      <div class="mock-chars">
        {rows.map((character) => (
          <CharacterRow key={character.key} character={character} open={character === d} />
        ))}
        <div class="mock-total">
          <span>All characters</span>
          <Money copper={total} />
        </div>
      </div>
      <div class="mock-sheet">
        <div class="mock-sheet-head">
          <Avatar character={d} size={26} />
          <b>{d.name}</b>
        </div>
        <div class="mock-sheet-cols">
          <div>
            <h4>Bags</h4>
            <ItemList stacks={[...SAMPLE_STACKS]} size={17} />
          </div>
          <div>
            <h4>Quests</h4>
            <QuestList quests={[...SAMPLE_QUESTS]} level={d.level} />
          </div>
        </div>
      </div>
    </Stage>
  );
}

export function SearchPicture() {
  return (
    <Stage>
      <div class="mock-ov">
        <div class="mock-ov-head">
          <AppMark size={22} />
          <b>Quillory Search</b>
        </div>
        <div class="mock-ov-body">
          <div class="mock-ov-compose">
            <span>Hogger</span>
            <span class="mock-send">
              <Glyph name="arrow-right" size={15} />
            </span>
          </div>
          <div class="mock-result">
            <b>Hogger</b>
            <span class="muted small">NPC</span>
            <span class="link">
              Map <Glyph name="arrow-right" size={15} />
            </span>
          </div>
        </div>
      </div>
    </Stage>
  );
}

export function RosterPicture() {
  return (
    <Stage>
      <div class="mock-roster">
        <div class="mock-roster-head">
          <b>{SAMPLE_GUILD.name}</b>
          <span>{SAMPLE_GUILD.members}</span>
        </div>
        {SAMPLE_GUILD.roster.map((member) => (
          <div key={member.name} class="mock-member">
            <span class="class-name" style={{ "--class": classColor(member.class) }}>
              {member.name}
            </span>
            <span>{member.level}</span>
            <span class="mock-member-rank">{member.rank}</span>
          </div>
        ))}
      </div>
      <div class="mock-raid">
        <b>Molten Core</b>
        <span class="mock-raid-when">Thursday, 20:00</span>
        <div class="mock-raid-count">
          <span>
            <Glyph name="check" size={13} /> 32 signed up
          </span>
          <span class="mock-raid-of">of 40</span>
        </div>
        <div class="mock-raid-bar">
          <span style={{ width: "80%" }} />
        </div>
      </div>
    </Stage>
  );
}

export function FlowPicture() {
  return (
    <Stage flow>
      <ol class="flow">
        <li>
          <span class="flow-icon">
            <Glyph name="puzzle" size={22} />
          </span>
          <span>
            <b>Your add-ons</b>
            <span>Quillory Collector, Talvon, Quillory Search, Brennick</span>
          </span>
        </li>
        <li>
          <span class="flow-icon">
            <AppMark size={26} />
          </span>
          <span>
            <b>Quillory app</b>
            <span>Installs them and keeps them up to date</span>
          </span>
        </li>
        <li>
          <span class="flow-icon">
            <Glyph name="globe" size={22} />
          </span>
          <span>
            <b>{shortHostName(SITES.maker)}</b>
            <span>Your characters, the database and the map</span>
          </span>
        </li>
      </ol>
    </Stage>
  );
}

export type TourPage = "quillory" | "talvon" | "quillory-search" | "brennick" | "app";

const PICTURES: Record<TourPage, () => JSX.Element> = {
  quillory: TrophyCabinet,
  talvon: CharactersPicture,
  "quillory-search": SearchPicture,
  brennick: RosterPicture,
  app: FlowPicture,
};

/** The picture of one tour page. */
export function TourPicture({ page }: { page: TourPage }) {
  const Picture = PICTURES[page];
  return <Picture />;
}
