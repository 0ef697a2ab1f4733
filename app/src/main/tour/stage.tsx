import type { ComponentChildren } from "preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";

/** The drawing's size in units; the stage scales it to its own width. */
export const CANVAS_WIDTH = 480;
export const CANVAS_HEIGHT = 400;

export function stageScale(width: number): number {
  return width > 0 ? width / CANVAS_WIDTH : 1;
}

const STARS: readonly [number, number][] = [
  [40, 40],
  [96, 78],
  [150, 30],
  [210, 64],
  [70, 120],
  [180, 110],
  [250, 22],
];

// Gradients are found by id across the whole document: each scene's own.
let scenes = 0;

/** The night sky with a warm glow, stars and two dark hills that lies behind every picture. */
export function NightScene() {
  const [id] = useState(() => `scene-${++scenes}`);
  const sky = `${id}-sky`;
  const glow = `${id}-glow`;
  return (
    <svg
      class="scene"
      viewBox={`0 0 ${CANVAS_WIDTH} ${CANVAS_HEIGHT}`}
      preserveAspectRatio="xMidYMid slice"
      aria-hidden="true"
      focusable="false"
    >
      <defs>
        <linearGradient id={sky} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stop-color="#1d2233" />
          <stop offset="0.55" stop-color="#3a2c34" />
          <stop offset="1" stop-color="#5a3526" />
        </linearGradient>
        <radialGradient id={glow} cx="0.28" cy="0.78" r="0.55">
          <stop offset="0" stop-color="#ef8752" stop-opacity="0.55" />
          <stop offset="1" stop-color="#ef8752" stop-opacity="0" />
        </radialGradient>
      </defs>
      <rect width={CANVAS_WIDTH} height={CANVAS_HEIGHT} fill={`url(#${sky})`} />
      <rect width={CANVAS_WIDTH} height={CANVAS_HEIGHT} fill={`url(#${glow})`} />
      {STARS.map(([cx, cy]) => (
        <circle key={`${cx},${cy}`} cx={cx} cy={cy} r="1.3" fill="#f5f5f4" opacity="0.55" />
      ))}
      <path
        d="M0 318 C70 282 130 290 196 314 C262 338 318 290 392 282 C430 278 458 290 480 300 V400 H0 Z"
        fill="#241a1c"
      />
      <path
        d="M0 352 C58 330 118 336 178 354 C240 372 300 340 360 336 C412 332 452 346 480 356 V400 H0 Z"
        fill="#161112"
      />
    </svg>
  );
}

/**
 * A tour picture's stage: the night scene, and the picture drawn on a
 * 480 x 400 canvas scaled to the stage's width whenever the stage resizes
 * (or, for the flow, laid out on the stage itself). Hidden from assistive
 * technology: the page's text says what it shows.
 */
export function Stage({ children, flow = false }: { children: ComponentChildren; flow?: boolean }) {
  const stage = useRef<HTMLDivElement>(null);
  const [scale, setScale] = useState(1);
  useLayoutEffect(() => {
    const element = stage.current;
    if (!element || flow) return;
    const measure = () => setScale(stageScale(element.clientWidth));
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [flow]);
  return (
    <div ref={stage} class={flow ? "stage stage-flow" : "stage"} aria-hidden="true">
      <NightScene />
      {flow ? (
        children
      ) : (
        <div class="stage-canvas" style={{ transform: `scale(${scale})` }}>
          {children}
        </div>
      )}
    </div>
  );
}
