// Finding and using things on screen as a person would: by their visible text or accessible name.
import { By, Key } from "selenium-webdriver";
import { eventually } from "./app.mjs";

const literal = (text) =>
  text.includes("'") ? `concat('${text.split("'").join(`', "'", '`)}')` : `'${text}'`;

export const byButton = (name) =>
  By.xpath(
    `//button[normalize-space(.)=${literal(name)} or @aria-label=${literal(name)} or @title=${literal(name)}]`,
  );
export const byText = (text) => By.xpath(`//*[normalize-space(text())=${literal(text)}]`);
export const byTextContaining = (text) => By.xpath(`//*[contains(normalize-space(.), ${literal(text)}) and not(*[contains(normalize-space(.), ${literal(text)})])]`);

/** Waits until an element is there and shown, then gives it. */
export async function find(session, locator, message = String(locator)) {
  return eventually(
    async () => {
      for (const element of await session.findElements(locator)) {
        if (await element.isDisplayed()) return element;
      }
      return null;
    },
    { message, timeoutMs: 15000 },
  );
}

/** Clicks what `locator` finds, finding it again if the page re-rendered it meanwhile. */
export async function click(session, locator) {
  return eventually(
    async () => {
      const element = await find(session, locator);
      await element.click();
      return element;
    },
    { message: `a click on ${locator}`, timeoutMs: 15000 },
  );
}

export async function waitForText(session, text, timeoutMs = 15000) {
  return eventually(
    async () => {
      const body = await session.findElement(By.css("body")).getText();
      return body.includes(text) ? body : null;
    },
    { message: `the text "${text}"`, timeoutMs },
  );
}

export async function waitForNoText(session, text, timeoutMs = 15000) {
  return eventually(
    async () => {
      const body = await session.findElement(By.css("body")).getText();
      return body.includes(text) ? null : body;
    },
    { message: `"${text}" to go`, timeoutMs },
  );
}

/** The input or text area that a visible label names (by its text or its placeholder). */
export function byField(name) {
  return By.xpath(
    `//*[self::input or self::textarea][@id=//label[normalize-space(.)=${literal(name)}]/@for]` +
      ` | //label[normalize-space(text())=${literal(name)}]//*[self::input or self::textarea]` +
      ` | //*[self::input or self::textarea][@placeholder=${literal(name)} or @aria-label=${literal(name)}]`,
  );
}

export async function typeInto(session, locator, text) {
  const element = await find(session, locator);
  await element.click();
  await element.sendKeys(text);
  return element;
}

export async function clearAndType(session, locator, text) {
  const element = await find(session, locator);
  await element.click();
  await element.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
  if (text) await element.sendKeys(text);
  return element;
}

export { By, Key };
