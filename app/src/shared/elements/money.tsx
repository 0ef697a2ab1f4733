import { grouped, moneyParts } from "../format";

/** An amount of copper as gold, silver and copper coins; "–" without an amount. */
export function Money({ copper }: { copper: number | null | undefined }) {
  const parts = moneyParts(copper);
  if (!parts) return <span class="money muted">–</span>;
  const { g, s, c } = parts;
  return (
    <span class="money">
      {g > 0 && <span class="coin coin-g">{grouped(g)}</span>}
      {(g > 0 || s > 0) && <span class="coin coin-s">{s}</span>}
      <span class="coin coin-c">{c}</span>
    </span>
  );
}
