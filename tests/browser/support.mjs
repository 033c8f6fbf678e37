// Shared pieces of the browser tests: the server under test, Debian's
// Chromium, and contexts that can reach nothing but the loopback server.
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { serve_font_request } from './fonts.mjs';

export const BASE_URL = process.env.VELMORA_BASE_URL;
if (!BASE_URL) {
  throw new Error('VELMORA_BASE_URL is not set; start the tests through tests/browser/run');
}

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function launch_browser() {
  return chromium.launch({
    executablePath: process.env.VELMORA_CHROMIUM || '/usr/bin/chromium',
    args: CHROMIUM_ARGS,
  });
}

// Everything that is not the loopback server is refused, as when the outside
// world is unreachable: video thumbnails and the status probes would
// otherwise make the layout depend on the network. The web-font service is
// the exception: the real families are answered from npm's packages
// (fonts.mjs), so that text is as wide as visitors see it, unless `fonts` is
// false (a visitor who cannot reach the font service either). Service
// workers are blocked because their fetches bypass the route.
export async function new_context(browser, options = {}, { fonts = true } = {}) {
  const context = await browser.newContext({ serviceWorkers: 'block', ...options });
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === '127.0.0.1') return route.continue();
    if (fonts && serve_font_request(route)) return undefined;
    return route.abort('blockedbyclient');
  });
  return context;
}

// Waits until the page's web fonts are in use (or have failed), so that
// widths are measured in the families visitors get.
export async function fonts_settled(page) {
  await page.evaluate(async () => {
    const samples = ["300 40px 'Fraunces'", "400 16px 'Inter'", "400 16px 'Cairo'", "400 12px 'JetBrains Mono'"];
    await Promise.all(samples.map((s) => document.fonts.load(s, 'Aa ب 1')));
    await document.fonts.ready;
  });
}

// Opens a page of the site and insists on a rendered document: a 404 while
// the home page is missing must fail the test, not style an error page.
export async function open_page(context, path) {
  const page = await context.newPage();
  const response = await page.goto(BASE_URL + path, { waitUntil: 'load' });
  assert.ok(response, `no response for ${path}`);
  assert.equal(response.status(), 200, `GET ${path} answered ${response.status()}`);
  await page.waitForSelector('section.hero', { state: 'attached' });
  return page;
}

// Until every animation and transition the page runs that has an end (the
// entrance, not the code rain) has ended, or `cap_ms` have passed. The cap
// is kept here, not in the page, whose timers stop with scripting off.
export async function animations_ended(page, cap_ms) {
  let timer;
  const cap = new Promise((resolve) => { timer = setTimeout(resolve, cap_ms); });
  try {
    await Promise.race([
      page.evaluate(() => Promise.all(document.getAnimations()
        .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
        .map((a) => a.finished.catch(() => {})))),
      cap,
    ]);
  } finally {
    clearTimeout(timer);
  }
}

// The page's three languages as visitors ask for them, and the widths the
// page checks look at: a desktop, a tablet, a phone.
export const LANGS = [
  { lang: 'en', path: '/' },
  { lang: 'fr', path: '/?lang=fr' },
  { lang: 'ar', path: '/?lang=ar' },
];
export const WIDTHS = [1440, 800, 390];

// An init script for a visitor who has seen the boot overlay before: the
// page opens without it.
export const returning = () => { try { localStorage.setItem('velmora_booted', 'v6'); } catch {} };

// A visitor's page of `path` in a fresh context (`context_options`, its
// viewport among them) that reaches only the loopback server and, unless
// `fonts` is false, the web fonts; a returning visitor unless `first_visit`,
// with `init` scripts of its own before the page's. Once the page is open
// its web fonts are settled. The caller closes `page.context()`.
export async function open_visit(browser, path, context_options, { fonts = true, first_visit = false, init = [] } = {}) {
  const context = await new_context(browser, context_options, { fonts });
  try {
    if (!first_visit) await context.addInitScript(returning);
    for (const script of init) await context.addInitScript(script);
    const page = await open_page(context, path);
    await fonts_settled(page);
    return page;
  } catch (e) {
    await context.close();
    throw e;
  }
}

// Until the typewriter has written the whole title back as it is served.
export function title_typed(page) {
  return page.waitForFunction(() => !document.querySelector('#hero-h1 .key, #hero-h1 .caret'), null,
    { timeout: 15_000 });
}
