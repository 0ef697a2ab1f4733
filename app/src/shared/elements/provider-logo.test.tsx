import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import { images } from "../images";
import { ProviderLogo } from ".";

let root: HTMLElement;

function draw(provider: string, size?: number): HTMLElement {
  root = document.createElement("div");
  document.body.append(root);
  act(() => render(<ProviderLogo provider={provider} size={size} />, root));
  return root;
}

afterEach(() => {
  act(() => render(null, root));
  document.body.innerHTML = "";
});

describe("ProviderLogo", () => {
  it("shows ChatGPT's white image, decorative, 20 px unless told", () => {
    for (const [size, px] of [
      [undefined, "20"],
      [16, "16"],
    ] as const) {
      const img = draw("chatgpt", size).querySelector("img")!;
      expect(img.getAttribute("src")).toBe(images.chatgptLogoWhite);
      expect([img.className, img.getAttribute("alt"), img.getAttribute("aria-hidden")]).toEqual([
        "provider-logo",
        "",
        "true",
      ]);
      expect([img.getAttribute("width"), img.getAttribute("height")]).toEqual([px, px]);
    }
  });

  it.each(["anthropic", "gemini", "openai", "openrouter"])(
    "draws %s's mark as one path in the text colour",
    (provider) => {
      const svg = draw(provider, 16).querySelector("svg")!;
      expect(svg.getAttribute("class")).toBe("provider-logo");
      expect(svg.getAttribute("viewBox")).toBe("0 0 24 24");
      expect(svg.getAttribute("width")).toBe("16");
      expect(svg.getAttribute("aria-hidden")).toBe("true");
      const paths = svg.querySelectorAll("path");
      expect(paths).toHaveLength(1);
      expect(paths[0].getAttribute("fill")).toBe("currentColor");
    },
  );

  it("draws nothing for a provider it does not know", () => {
    expect(draw("constructor").innerHTML).toBe("");
  });
});
