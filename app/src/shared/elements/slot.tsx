import { qualityClass } from "../format";
import { useFailures } from "./failures";

export interface SlotProps {
  /** The icon's address; none draws the empty tile. */
  icon?: string;
  quality: number | null | undefined;
  size?: number;
  count?: number;
  class?: string;
}

/**
 * An item tile bordered in its quality's colour, with the icon and a stack
 * count. An icon that fails to load leaves the tile empty, never a broken
 * image; a new address is tried again.
 */
export function Slot({ icon, quality, size = 30, count = 1, class: extra }: SlotProps) {
  const [failed, fail] = useFailures(icon ?? "");
  const showIcon = icon !== undefined && icon !== "" && !failed.has(icon);
  const classes = ["slot", qualityClass(quality), extra].filter(Boolean).join(" ");
  return (
    <span class={classes} style={{ width: `${size}px`, height: `${size}px` }} aria-hidden="true">
      {showIcon && <img key={icon} src={icon} alt="" onError={() => fail(icon)} />}
      {Number.isFinite(count) && count > 1 && (
        <span class="slot-count">{count > 9999 ? "9999+" : String(count)}</span>
      )}
    </span>
  );
}
