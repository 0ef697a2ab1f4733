/**
 * Game icons: the address rule every game icon follows, and the item-icon
 * table, which is large and therefore loaded only when a view first needs it.
 */
import { useEffect, useState } from "preact/hooks";
import { ICON_HOST } from "./hosts";

/** The 56-pixel icons of the icon host's "us" set. */
export const iconBase = `${ICON_HOST}/us/icons/56/`;

const QUESTION_MARK = "inv_misc_questionmark";

/** The item-icon table: icon names, and item ids to positions in `icons`. */
export interface ItemIconTable {
  build: string;
  icons: string[];
  items: Record<string, number>;
}

export function iconAddress(name: string): string {
  return `${iconBase}${name}.jpg`;
}

let loadedTable: ItemIconTable | undefined;
let tableLoad: Promise<ItemIconTable> | undefined;

/**
 * The table, loaded once per page. A failed load stays failed: lookups keep
 * giving no address until the page is loaded anew.
 */
export function loadItemIcons(): Promise<ItemIconTable> {
  tableLoad ??= import("./item-icons").then(
    (module) => {
      loadedTable = module.default;
      return loadedTable;
    },
    (error: unknown) => {
      console.error("item icons: the table didn't load:", error);
      throw error;
    },
  );
  return tableLoad;
}

/** The icon address of an item; none without a table or an id. */
export function itemIconAddress(
  table: ItemIconTable | undefined,
  id: number | null | undefined,
): string | undefined {
  if (table === undefined || id === null || id === undefined) return undefined;
  const key = String(id);
  const index = Object.hasOwn(table.items, key) ? table.items[key] : undefined;
  const name = index === undefined ? undefined : table.icons[index];
  return iconAddress(name ?? QUESTION_MARK);
}

/**
 * For a view: a function from item id to icon address. Until the table is in
 * it gives none; once it arrives the view is drawn again.
 */
export function itemIconLookup(): (id: number | null | undefined) => string | undefined {
  const [table, setTable] = useState(loadedTable);
  useEffect(() => {
    if (table !== undefined) return;
    let shown = true;
    loadItemIcons().then(
      (loaded) => shown && setTable(loaded),
      () => {},
    );
    return () => {
      shown = false;
    };
  }, [table]);
  return (id) => itemIconAddress(table, id);
}
