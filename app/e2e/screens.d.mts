export interface Screen {
  width: number;
  height: number;
  colours: number;
  topColour: string;
  topShare: number;
}
export function describeScreen(bytes: Uint8Array): Screen;
export function screenProblems(
  bytes: Uint8Array,
  size: { width: number; height: number; sparse?: boolean },
): string[];
