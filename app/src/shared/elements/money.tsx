import { grouped, moneyParts } from "../format";

/** An amount of copper as gold, silver and copper coins; "–" without an amount. */
export function Money({ copper }: { copper: number | null | undefined }) {
  const parts = moneyParts(copper);
  if (!parts) return <span class="money muted">–</span>;
  const { g, s, c } = parts;
  return (
    // Read as one phrase: the coins alone would leave bare numbers.
    <span class="money" role="img" aria-label={moneyWords(parts)}>
      {g > 0 && <span class="coin coin-g">{grouped(g)}</span>}
      {(g > 0 || s > 0) && <span class="coin coin-s">{s}</span>}
      <span class="coin coin-c">{c}</span>
    </span>
  );
}

/** The coins as words, the same parts as drawn: "41 gold, 7 silver, 90 copper". */
export function moneyWords({ g, s, c }: { g: number; s: number; c: number }): string {
  const words: string[] = [];
  if (g > 0) words.push(`${grouped(g)} gold`);
  if (g > 0 || s > 0) words.push(`${s} silver`);
  words.push(`${c} copper`);
  return words.join(", ");
}
