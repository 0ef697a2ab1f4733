/** The display elements both pages share. */
export { Avatar, type AvatarCharacter } from "./avatar";
export { AppMark, BrandLogo, Credit } from "./brand";
export { GLYPH_NAMES, Glyph, type GlyphName } from "./glyph";
export { ItemList } from "./items";
export { Money } from "./money";
export { ProviderLogo } from "./provider-logo";
export { QuestList } from "./quests";
export { Slot, type SlotProps } from "./slot";
export { XpBar } from "./xp";
