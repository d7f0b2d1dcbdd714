// One scenario of kel-lic ui in headless Chromium:
//   node ui_browser.mjs SCENARIO URL SCREENSHOT_DIR
// Exits 0 when every check held; prints each failed check.
import { chromium } from 'playwright-core';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const [scenario, url, shots] = process.argv.slice(2);
const origin = new URL(url).origin;
const port = new URL(url).port;
const timeout = 60_000;
mkdirSync(shots, { recursive: true });

async function screenshot(page, name) {
  await page.screenshot({ path: path.join(shots, `${name}.png`), fullPage: true });
}

async function open(browser) {
  const context = await browser.newContext({ viewport: { width: 1024, height: 720 }, acceptDownloads: true });
  const page = await context.newPage();
  page.setDefaultTimeout(timeout);
  await page.goto(url);
  // The token became a cookie and left the address.
  assert.equal(new URL(page.url()).search, '');
  const texts = await page.evaluate(() => fetch('/api/texts').then((r) => r.json()));
  if (scenario !== 'local') await page.locator('#apps tbody tr').first().waitFor();
  return { page, texts };
}

const rows = (page) => page.locator('#apps tbody tr');
const statusOf = (page, alki) =>
  page.locator('#apps tbody tr', { has: page.locator('td', { hasText: new RegExp(`^${alki}$`) }) }).locator('td.status');

async function allStatuses(page) {
  return page.locator('#apps tbody td.status').allTextContents();
}

// Polls the Status column until `check` holds for every cell.
async function waitForStatuses(page, check) {
  const end = Date.now() + timeout;
  for (;;) {
    const cells = await allStatuses(page);
    if (cells.length > 0 && check(cells)) return;
    if (Date.now() > end) throw new Error(`statuses stayed ${JSON.stringify(cells)}`);
    await page.waitForTimeout(100);
  }
}

async function answerConsent(page, texts, yes) {
  const dialog = page.getByRole('dialog', { name: texts.consent_title });
  await dialog.waitFor();
  await assert.doesNotReject(dialog.getByText(texts.consent_question).waitFor());
  await dialog.getByRole('button', { name: yes ? texts.yes : texts.no }).click();
}

const scenarios = {
  async register(browser) {
    const { page, texts } = await open(browser);
    await page.getByRole('heading', { name: texts['1000'] }).waitFor();
    assert.equal(await rows(page).count(), 3);
    assert.deepEqual(await page.locator('#node-list li span').allTextContents(),
      ['node1.test', 'node2.test', 'node3.test']);
    for (const header of ['1010', '1011', '1012', '1013', '1014'])
      await page.getByRole('columnheader', { name: texts[header], exact: true }).waitFor();
    await page.getByLabel(texts['1001'], { exact: true }).fill('Example AG');
    await page.getByLabel(texts['1001'], { exact: true }).press('Tab');
    await screenshot(page, '1-listed');

    await page.getByRole('button', { name: texts['1005'], exact: true }).click();
    await page.getByRole('dialog', { name: texts.consent_title }).waitFor();
    await screenshot(page, '2-consent');
    await answerConsent(page, texts, true);
    await waitForStatuses(page, (cells) => cells.every((c) => c.startsWith('Registered')));
    await page.getByRole('status').filter({ hasText: texts['116'] }).waitFor();
    await screenshot(page, '3-registered');

    // The company typed is kept by the server: a reload shows it.
    await page.reload();
    await page.locator('#apps tbody tr').first().waitFor();
    assert.equal(await page.getByLabel(texts['1001'], { exact: true }).inputValue(), 'Example AG');

    await page.getByRole('button', { name: texts.check }).click();
    await page.getByRole('status').filter({ hasText: texts['220'] }).waitFor();

    // Upgrade Purpose on the first row only: its Upgrade column names the purpose.
    await page.getByRole('checkbox').first().check();
    for (const box of await page.getByRole('checkbox').all()) await box.uncheck();
    await page.getByRole('checkbox').first().check();
    await page.getByRole('button', { name: texts['1004'] }).click();
    const upgrade = page.getByRole('dialog', { name: texts['1200'] });
    await upgrade.getByLabel(texts['1201']).selectOption({ label: texts['101'] });
    await upgrade.getByRole('button', { name: texts['500'] }).click();
    await page.locator('#apps tbody tr').first().locator('td').nth(7).filter({ hasText: texts['101'] }).waitFor();

    // Nodes: a removed node's application leaves the table; a bad name is refused.
    await page.getByRole('button', { name: `${texts.remove_node} node3.test` }).click();
    await page.waitForFunction(() => document.querySelectorAll('#apps tbody tr').length === 2);
    await page.getByLabel(texts.new_node).fill('-oProxyCommand=x');
    await page.getByRole('button', { name: texts.add_node, exact: true }).click();
    await page.getByRole('status').filter({ hasText: 'not a node name' }).waitFor();
    assert.equal(await page.locator('#node-list li').count(), 2);
  },

  async keyboard(browser) {
    const { page, texts } = await open(browser);
    // Tab to Register, as a keyboard user would.
    let reached = false;
    for (let i = 0; i < 40 && !reached; ++i) {
      await page.keyboard.press('Tab');
      reached = await page.evaluate(() => document.activeElement?.id === 'register');
    }
    assert.ok(reached, 'Register cannot be reached with Tab');
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: texts.consent_title });
    await dialog.waitFor();
    // The dialog takes the focus: Enter answers Yes.
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'consent-yes');
    await page.keyboard.press('Enter');
    await waitForStatuses(page, (cells) => cells.every((c) => c.startsWith('Registered')));
    // Every control has a name a screen reader can say.
    const unnamed = await page.evaluate(() =>
      [...document.querySelectorAll('button, input, select, a')]
        .filter((e) => !e.closest('dialog:not([open])'))
        .filter((e) => !(e.getAttribute('aria-label') || e.textContent.trim() || e.labels?.length))
        .map((e) => e.id || e.outerHTML));
    assert.deepEqual(unnamed, []);
  },

  async 'unknown-alki'(browser) {
    const { page, texts } = await open(browser);
    await page.getByRole('button', { name: texts['1003'] }).click();
    const dialog = page.getByRole('dialog', { name: texts['1100'] });
    await dialog.getByLabel(texts['1010']).selectOption('node2.test');
    await dialog.getByLabel(texts['1101']).fill('Example AG');
    await dialog.getByLabel(texts['1102']).fill('Unknown Tool');
    await dialog.getByLabel(texts['1103']).fill('Kel Corp');
    await dialog.getByLabel(texts['1104']).fill('4242');
    await dialog.getByLabel(texts['1106']).fill('R25');
    await screenshot(page, '4-declare');
    await dialog.getByRole('button', { name: texts['500'] }).click();
    await statusOf(page, 4242).waitFor();
    assert.equal(await rows(page).count(), 4);

    await page.getByRole('button', { name: texts['1005'], exact: true }).click();
    await answerConsent(page, texts, true);
    await statusOf(page, 4242).filter({ hasText: texts['205'] }).waitFor();
    await statusOf(page, 1001).filter({ hasText: /^Registered/ }).waitFor();
    await page.getByRole('status').filter({ hasText: texts['117'] }).waitFor();
    await screenshot(page, '5-unknown-alki');

    const report = page.getByRole('link', { name: texts['1017'] });
    await page.waitForFunction(() => document.getElementById('report').getAttribute('aria-disabled') === 'false');
    const [download] = await Promise.all([page.waitForEvent('download'), report.click()]);
    const saved = await download.path();
    const content = readFileSync(saved, 'utf8');
    assert.match(content, /4242/);
    assert.doesNotMatch(content, /Solver/, 'a registered application is not in the error report');
  },

  async local(browser) {
    const { page, texts } = await open(browser);
    await page.getByText(texts['1020'], { exact: true }).waitFor();
    await page.getByText(texts.no_applications).waitFor();
    await page.getByLabel(texts['1001'], { exact: true }).fill('Example AG');
    await page.getByRole('button', { name: texts['1003'] }).click();
    const dialog = page.getByRole('dialog', { name: texts['1100'] });
    // This machine only: no node to choose; the company is taken over.
    assert.equal(await dialog.getByLabel(texts['1010']).isVisible(), false);
    assert.equal(await dialog.getByLabel(texts['1101']).inputValue(), 'Example AG');
    await dialog.getByLabel(texts['1102']).fill('Modeller');
    await dialog.getByLabel(texts['1103']).fill('Kel Corp');
    await dialog.getByLabel(texts['1104']).fill('1001');
    await dialog.getByLabel(texts['1105']).selectOption({ label: texts['101'] });
    await dialog.getByLabel(texts['1106']).fill('R25');
    await dialog.getByRole('button', { name: texts['500'] }).click();
    await statusOf(page, 1001).waitFor();
    assert.equal(await page.locator('#apps tbody tr td').nth(5).textContent(), texts['101']);
    await page.getByRole('button', { name: texts['1005'], exact: true }).click();
    await answerConsent(page, texts, true);
    await statusOf(page, 1001).filter({ hasText: /^Registered/ }).waitFor();
    // Consent was given: the next run asks no more.
    await page.getByRole('button', { name: texts['1005'], exact: true }).click();
    await page.getByRole('status').filter({ hasText: texts['116'] }).waitFor();
    assert.equal(await page.getByRole('dialog', { name: texts.consent_title }).isVisible(), false);
  },

  async 'consent-no'(browser) {
    const { page, texts } = await open(browser);
    await page.getByRole('button', { name: texts['1005'], exact: true }).click();
    await answerConsent(page, texts, false);
    await waitForStatuses(page, (cells) => cells.every((c) => c.includes('Internet access not authorized')));
    for (const status of await allStatuses(page)) assert.ok(status.includes(texts['124']), status);
    await screenshot(page, '6-consent-no');
  },

  async stop(browser) {
    const { page, texts } = await open(browser);
    await page.getByRole('button', { name: texts['1005'], exact: true }).click();
    await answerConsent(page, texts, true);
    const stop = page.getByRole('button', { name: texts.stop });
    await page.waitForFunction(() => !document.getElementById('stop').disabled);
    await page.getByRole('status').filter({ hasText: texts['150'] }).waitFor();
    await screenshot(page, '7-running');
    await stop.click();
    await page.getByRole('status').filter({ hasText: texts['151'] }).waitFor();
    await page.waitForFunction(() => document.getElementById('stop').disabled);
    const last = await statusOf(page, 1003).textContent();
    assert.ok(!last.startsWith('Registered'), `node3 was registered after the stop: ${last}`);
    await screenshot(page, '8-stopped');
  },

  async security(browser) {
    // The browser gets the page; everything else is asked by hand.
    const { page } = await open(browser);
    const cookies = await page.context().cookies();
    assert.equal(cookies.length, 1);
    assert.equal(cookies[0].sameSite, 'Strict');
    assert.ok(cookies[0].httpOnly);
    const cookie = `${cookies[0].name}=${cookies[0].value}`;
    const good = { Host: `127.0.0.1:${port}`, Cookie: cookie };
    const json = { 'Content-Type': 'application/json', Origin: origin };
    const cases = [
      ['page without the token', 'GET', '/', { Host: good.Host }, '', 403],
      ['page with a wrong token', 'GET', '/?token=' + '0'.repeat(64), { Host: good.Host }, '', 403],
      ['state without the cookie', 'GET', '/api/state', { Host: good.Host }, '', 403],
      ['state with a wrong cookie', 'GET', '/api/state', { Host: good.Host, Cookie: `${cookies[0].name}=x` }, '', 403],
      ['state with the cookie', 'GET', '/api/state', good, '', 200],
      ['a rebinding Host', 'GET', '/api/state', { ...good, Host: `evil.example:${port}` }, '', 403],
      ['a Host on another port', 'GET', '/api/state', { ...good, Host: '127.0.0.1:1' }, '', 403],
      ['the page under a rebinding Host', 'GET', new URL(url).pathname + new URL(url).search,
        { Host: `evil.example:${port}` }, '', 403],
      ['a foreign Origin', 'POST', '/api/stop', { ...good, ...json, Origin: 'http://evil.example' }, '{}', 403],
      ['a POST without Origin', 'POST', '/api/stop', { ...good, 'Content-Type': 'application/json' }, '{}', 403],
      ['a cross-site fetch', 'GET', '/api/state', { ...good, 'Sec-Fetch-Site': 'cross-site' }, '', 403],
      ['a form post', 'POST', '/api/stop', { ...good, Origin: origin, 'Content-Type': 'application/x-www-form-urlencoded' }, 'a=1', 415],
      ['a preflight', 'OPTIONS', '/api/stop', { ...good, Origin: 'http://evil.example' }, '', 405],
      ['a body too large', 'POST', '/api/company', { ...good, ...json }, JSON.stringify({ company: 'x'.repeat(20000) }), 413],
      ['a text too long', 'POST', '/api/company', { ...good, ...json }, JSON.stringify({ company: 'x'.repeat(201) }), 400],
      ['a control character', 'POST', '/api/company', { ...good, ...json }, JSON.stringify({ company: 'a\u0007b' }), 400],
      ['not JSON', 'POST', '/api/company', { ...good, ...json }, '{company', 400],
      ['an option as node name', 'POST', '/api/nodes', { ...good, ...json }, JSON.stringify({ nodes: ['-oProxyCommand=sh'] }), 400],
      ['a node name with a shell character', 'POST', '/api/nodes', { ...good, ...json }, JSON.stringify({ nodes: ['a;reboot'] }), 400],
      ['an ALKI of the wrong type', 'POST', '/api/applications', { ...good, ...json },
        JSON.stringify({ node: 'node1.test', company: 'c', application: 'a', publisher: 'p', alki: '1', version: 'R25', purpose: 2 }), 400],
      ['a node outside the list', 'POST', '/api/applications', { ...good, ...json },
        JSON.stringify({ node: 'other.test', company: 'c', application: 'a', publisher: 'p', alki: 1, version: 'R25', purpose: 2 }), 400],
      ['a selection of the wrong length', 'POST', '/api/register', { ...good, ...json }, JSON.stringify({ selection: [true], consent: true }), 400],
      ['an unknown call', 'POST', '/api/shell', { ...good, ...json }, '{}', 404],
    ];
    const failures = [];
    for (const [name, method, target, headers, body, expected] of cases) {
      const answer = await request(method, target, headers, body);
      if (answer.status !== expected) failures.push(`${name}: ${answer.status}, expected ${expected}`);
      if (answer.headers['access-control-allow-origin'] !== undefined) failures.push(`${name}: answered with CORS`);
    }
    assert.deepEqual(failures, []);

    // Another site in the same browser cannot read the state or start a run.
    const other = await page.context().newPage();
    await other.goto('about:blank');
    const outcome = await other.evaluate(async (target) => {
      const results = [];
      for (const [method, pathName] of [['GET', '/api/state'], ['POST', '/api/register']]) {
        try {
          const r = await fetch(target + pathName, {
            method, credentials: 'include', headers: { 'Content-Type': 'application/json' },
            body: method === 'POST' ? '{"selection":[true,true,true],"consent":true}' : undefined,
          });
          results.push(r.status);
        } catch (e) {
          results.push('blocked');
        }
      }
      return results;
    }, origin);
    assert.deepEqual(outcome, ['blocked', 'blocked']);
    const state = await (await request('GET', '/api/state', good, '')).json();
    assert.equal(state.run_status, 0, 'no run was started from another site');
  },
};

function request(method, target, headers, body) {
  return new Promise((resolve, reject) => {
    const r = http.request({ host: '127.0.0.1', port, method, path: target, headers, setHost: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString();
        resolve({ status: res.statusCode, headers: res.headers, text, json: async () => JSON.parse(text) });
      });
    });
    r.on('error', (e) => (e.code === 'ECONNRESET' || e.code === 'EPIPE' ? resolve({ status: 'reset', headers: {} }) : reject(e)));
    if (body) r.write(body);
    r.end();
  });
}

const run = scenarios[scenario];
if (!run) {
  console.error(`no scenario ${scenario}; known: ${Object.keys(scenarios).join(', ')}`);
  process.exit(2);
}
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: process.getuid?.() === 0 ? ['--no-sandbox'] : [],
});
let status = 0;
try {
  await run(browser);
  console.log(`scenario ${scenario}: passed`);
} catch (error) {
  console.error(`scenario ${scenario} failed: ${error.stack ?? error}`);
  status = 1;
} finally {
  await browser.close();
}
process.exit(status);
