import { grouped, qualityClass } from "../format";
import { itemIconLookup } from "../icons";
import type { Stack } from "../types";
import { Slot } from "./slot";

/** Item stacks, one row each: icon tile, name in its quality's colour, "×count". */
export function ItemList({ stacks, size = 24 }: { stacks: Stack[]; size?: number }) {
  const iconOf = itemIconLookup();
  return (
    <ul class="items">
      {stacks.map((stack, index) => (
        <li key={index}>
          <Slot icon={iconOf(stack.id)} quality={stack.quality} size={size} />
          <span class={`item-name ${qualityClass(stack.quality)}`}>{stack.name}</span>
          {stack.count > 1 && <span class="item-count">×{grouped(stack.count)}</span>}
        </li>
      ))}
    </ul>
  );
}
