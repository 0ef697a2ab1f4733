/** The pieces of the character sheet: sections, the bag grid with its tooltip, gear and bars. */
import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import { Slot } from "../../shared/elements";
import { grouped, qualityClass } from "../../shared/format";
import { itemIconLookup } from "../../shared/icons";
import type { CharacterSheet, Profession, Stack, Standing } from "../../shared/types";
import { freeCells, meterPercent, rankColour, stackLabel, tooltipPlace } from "./rules";

export function Part({ title, meta, children }: { title: string; meta?: string; children?: ComponentChildren }) {
  return (
    <section class="part">
      <div class="part-head">
        <h2>{title}</h2>
        {meta !== undefined && <span class="muted small">{meta}</span>}
      </div>
      {children}
    </section>
  );
}

export function Muted({ children }: { children: ComponentChildren }) {
  return <p class="muted">{children}</p>;
}

interface Tip {
  stack: Stack;
  x: number;
  y: number;
}

/** Stacks as 40 px cells, then the free cells; a cell shows its tooltip while hovered or focused. */
export function BagGrid({ stacks, free = 0 }: { stacks: readonly Stack[]; free?: number }) {
  const iconOf = itemIconLookup();
  const [tip, setTip] = useState<Tip | undefined>(undefined);
  const show = (stack: Stack, cell: HTMLElement) => {
    const rect = cell.getBoundingClientRect();
    setTip({ stack, ...tooltipPlace(rect, window.innerWidth) });
  };
  const hide = () => setTip(undefined);
  // Escape closes the tooltip wherever the pointer or the focus is.
  useEffect(() => {
    if (!tip) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setTip(undefined);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [tip]);
  return (
    <div class="bag-grid">
      {stacks.map((stack, index) => (
        <span
          key={index}
          class="bag-cell"
          tabIndex={0}
          role="img"
          aria-label={stackLabel(stack)}
          onMouseEnter={(event) => show(stack, event.currentTarget)}
          onFocus={(event) => show(stack, event.currentTarget)}
          onMouseLeave={hide}
          onBlur={hide}
        >
          <Slot icon={iconOf(stack.id)} quality={stack.quality} size={40} count={stack.count} />
        </span>
      ))}
      {Array.from({ length: freeCells(free) }, (_, i) => (
        <span key={`free ${i}`} class="bag-free" aria-hidden="true" />
      ))}
      {tip && (
        <div class="wow-tooltip" role="tooltip" style={{ left: `${tip.x}px`, top: `${tip.y}px` }}>
          <span class={qualityClass(tip.stack.quality)}>{tip.stack.name}</span>
          {tip.stack.count > 1 && <div class="wow-tooltip-count">{`×${grouped(tip.stack.count)}`}</div>}
        </div>
      )}
    </div>
  );
}

export function GearList({ gear }: { gear: CharacterSheet["gear"] }) {
  const iconOf = itemIconLookup();
  return (
    <ul class="gear">
      {gear.map((item, index) => (
        <li key={index}>
          <Slot icon={iconOf(item.id)} quality={item.quality} size={34} />
          <span class="gear-text">
            <span class={`item-name ${qualityClass(item.quality)}`}>{item.name}</span>
            <span class="gear-slot">{item.slot}</span>
          </span>
        </li>
      ))}
    </ul>
  );
}

export function Meter({ value, max, colour }: { value: number; max: number; colour?: string }) {
  return (
    <span class="meter" aria-hidden="true">
      <span style={{ width: `${meterPercent(value, max)}%`, ...(colour ? { "--fill": colour } : {}) }} />
    </span>
  );
}

export function SkillList({ professions }: { professions: readonly Profession[] }) {
  return (
    <ul class="meters">
      {professions.map((p, index) => (
        <li key={index}>
          <span class="meter-name">{p.name}</span>
          <Meter value={p.rank} max={p.max} />
          <span class="meter-value">{`${p.rank} / ${p.max}`}</span>
        </li>
      ))}
    </ul>
  );
}

export function StandingList({ standings }: { standings: readonly Standing[] }) {
  return (
    <ul class="meters">
      {standings.map((s, index) => {
        const colour = rankColour(s.rank);
        return (
          <li key={index}>
            <span class="meter-name">
              <span>{s.name}</span>
              <small style={{ color: colour }}>{s.standing}</small>
            </span>
            <Meter value={s.value} max={s.max} colour={colour} />
            <span class="meter-value">{`${grouped(s.value)} / ${grouped(s.max)}`}</span>
          </li>
        );
      })}
    </ul>
  );
}
