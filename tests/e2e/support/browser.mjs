// Headless Chromium through playwright-core, with a guard that records requests to other hosts.
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { repoRoot } from './dev-server.mjs';

const require = createRequire(join(repoRoot, 'web/package.json'));
const { chromium } = require('playwright-core');

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_BIN || '/usr/bin/chromium',
    args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
  });
}

// Opens the page at baseUrl; `foreign` collects every request that leaves the page's own host.
export async function openPage(browser, baseUrl, { width = 1400, height = 860 } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  // Waits for visible, stable elements take long when software rendering shares a busy CPU.
  context.setDefaultTimeout(120000);
  const page = await context.newPage();
  const host = new URL(baseUrl).host;
  const foreign = [];
  const consoleErrors = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if ((u.protocol === 'http:' || u.protocol === 'https:') && u.host !== host) foreign.push(r.url());
  });
  page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
  page.on('pageerror', (e) => consoleErrors.push(String(e)));
  await page.goto(baseUrl, { waitUntil: 'domcontentloaded', timeout: 120000 });
  return { context, page, foreign, consoleErrors };
}

// Generous: SwiftShader on a busy two-core machine can take tens of seconds to boot the page.
export async function waitReady(page, timeout = 120000) {
  await page.waitForFunction(() => window.narvoStep && document.getElementById('toast')?.textContent === 'Ready', null, { timeout });
}
