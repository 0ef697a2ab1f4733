import { images } from "../images";

/** The line under anything that came from Battle.net. */
export function Credit() {
  return <p class="credit">From Battle.net. Character data © Blizzard Entertainment.</p>;
}

/** The web database's logo at a given height. */
export function BrandLogo({ height = 22 }: { height?: number }) {
  return (
    <img class="brand-logo" src={images.brandLogo} alt="WoW Quillory" style={{ height: `${height}px` }} />
  );
}

/** The application's mark, square. */
export function AppMark({ size = 28 }: { size?: number }) {
  return <img class="app-mark" src={images.appMark} alt="" width={size} height={size} />;
}
