export interface ItemList {
  build: string;
  icons: string[];
  items: [id: number, icon: number][];
}
export function parseItemList(text: string): ItemList;
export function renderModule(list: ItemList): string;
