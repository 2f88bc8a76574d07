// Accessibility checks inside the real web view: axe-core's WCAG 2.1 A and AA rules, run in the
// page as it stands, and what the keyboard's focus lands on and how it is drawn.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

export const WCAG_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];

/** The impacts that fail an audit; "moderate" and "minor" findings are only reported. */
export const BLOCKING_IMPACTS = ["serious", "critical"];

/**
 * Runs axe over the whole document; gives its violations as
 * {id, impact, help, nodes: [{target, html, summary}]}. axe's source goes into the page once.
 */
export async function runAxe(session) {
  if (!(await session.executeScript("return typeof window.axe === 'object';"))) {
    await session.executeScript(axeSource);
  }
  const outcome = await session.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.axe
       .run(document, { runOnly: { type: "tag", values: arguments[0] }, resultTypes: ["violations"] })
       .then(
         (results) => done({ violations: results.violations.map((violation) => ({
           id: violation.id,
           impact: violation.impact,
           help: violation.help,
           nodes: violation.nodes.map((node) => ({
             target: node.target.join(" "),
             html: node.html.slice(0, 200),
             summary: node.failureSummary,
           })),
         })) }),
         (error) => done({ error: String((error && error.message) || error) }),
       );`,
    WCAG_TAGS,
  );
  if (outcome.error) throw new Error(`axe failed: ${outcome.error}`);
  return outcome.violations;
}

/** Violations as lines a reader can act on: rule, impact, what it says, and where. */
export function describeViolations(violations) {
  return violations
    .map(
      ({ id, impact, help, nodes }) =>
        `${id} (${impact}): ${help}\n` +
        nodes.map(({ target, html, summary }) => `    at ${target}: ${html}\n      ${summary.replace(/\n/g, "\n      ")}`).join("\n"),
    )
    .join("\n");
}

/**
 * What has the keyboard's focus and how the page draws it: a short name for messages, and the
 * ring (outline, or a box shadow) from the computed style, with its colour's contrast against the
 * page's background. Null when nothing but the document has it.
 */
export function focusedControl(session) {
  return session.executeScript(`
    const element = document.activeElement;
    if (!element || element === document.body || element === document.documentElement) return null;
    ${colourHelpers}
    const style = getComputedStyle(element);
    const outlineWidth = parseFloat(style.outlineWidth) || 0;
    const outline = style.outlineStyle !== "none" && outlineWidth > 0 && alpha(style.outlineColor) > 0;
    const shadow = style.boxShadow !== "none" && style.boxShadow !== "";
    const background = getComputedStyle(document.body).backgroundColor;
    ${nameHelper}
    const name = nameOf(element);
    return {
      tag: element.tagName.toLowerCase(),
      type: element.getAttribute("type"),
      name,
      key: element.tagName + "|" + (element.id || "") + "|" + name,
      ring: outline ? "outline " + style.outlineStyle + " " + style.outlineWidth + " " + style.outlineColor
        : shadow ? "box-shadow " + style.boxShadow : null,
      ringContrast: outline ? contrast(style.outlineColor, background) : null,
    };`);
}

/**
 * The controls that Tab should reach inside `containerSelector`: shown, enabled, and in the tab
 * order (of a radio group only its checked member), as the same keys focusedControl gives.
 */
export function tabbableControls(session, containerSelector) {
  return session.executeScript(
    `const container = document.querySelector(arguments[0]);
     if (!container) return null;
     const candidates = container.querySelectorAll(
       "a[href], button, input, select, textarea, [tabindex], [contenteditable=true]");
     ${nameHelper}
     const keys = [];
     for (const element of candidates) {
       if (element.disabled || element.tabIndex < 0 || element.closest("[hidden], [inert]")) continue;
       if (element.getClientRects().length === 0) continue;
       if (element.type === "radio" && !element.checked) continue;
       keys.push(element.tagName + "|" + (element.id || "") + "|" + nameOf(element));
     }
     return keys;`,
    containerSelector,
  );
}

// A control's name as a person finds it: its own label, the label that names it, its text, or
// what its empty field says.
const nameHelper = `
    const nameOf = (element) => (element.getAttribute("aria-label") ||
      (element.labels && element.labels[0] && element.labels[0].textContent) || element.textContent ||
      element.getAttribute("placeholder") || "").trim().slice(0, 40);`;

// WCAG's relative luminance and contrast ratio, for colours as getComputedStyle gives them.
const colourHelpers = `
    const channels = (colour) => (colour.match(/[\\d.]+/g) || []).map(Number);
    const alpha = (colour) => { const parts = channels(colour); return parts.length > 3 ? parts[3] : 1; };
    const luminance = (colour) => {
      const [r, g, b] = channels(colour).slice(0, 3).map((value) => {
        const unit = value / 255;
        return unit <= 0.03928 ? unit / 12.92 : ((unit + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const contrast = (one, other) => {
      const [light, dark] = [luminance(one), luminance(other)].sort((a, b) => b - a);
      return Math.round(((light + 0.05) / (dark + 0.05)) * 100) / 100;
    };`;
