// The search page of qxindex serve in headless Chromium, on the sample.
//
//   node page_test.js BASE_URL QXINDEX ROOT SCREENSHOT_DIR
//
// BASE_URL is a running `qxindex serve` whose catalogue is ready, QXINDEX the
// same build's command and ROOT the installation's registry key: the rows
// the page shows are compared with what `qxindex search --json` prints for
// the same request. Chromium is CHROMIUM, else the first of chromium and
// chromium-browser on PATH. Screenshots go to SCREENSHOT_DIR (page.png,
// article.png, kind-KIND.png for the other kinds offered). Exits 1 on the
// first failure.
'use strict';

const {execFileSync} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [base, qxindex, root, shots] = process.argv.slice(2);
const TIMEOUT = 30000;

function fail(message) {
  console.error('page_test: FAIL: ' + message);
  process.exit(1);
}

function check(condition, message) {
  if (!condition) fail(message);
}

function chromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    for (const dir of (process.env.PATH || '').split(path.delimiter)) {
      const file = path.join(dir, name);
      if (dir && fs.existsSync(file)) return file;
    }
  }
  fail('no chromium on PATH (set CHROMIUM)');
}

// What `qxindex ARGS --json` prints.
function qx(args) {
  return JSON.parse(execFileSync(qxindex, [...args, '--root', root, '--json']).toString('utf8'));
}

// What `qxindex search --json` prints for the request.
function expected(q, {kind = 'motcle', world = 0, offset = 0, limit = 20, index = null} = {}) {
  return qx(['search', q, '--kind', kind, '--world', String(world), '--offset', String(offset),
             '--limit', String(limit), ...(index ? ['--index', index] : [])]);
}

async function rowsShown(page) {
  return page.$$eval('#resultats tbody tr', (trs) => trs.map((tr) => {
    const td = tr.querySelectorAll('td');
    return {rank: Number(td[0].textContent), label: td[1].textContent, title: td[2].textContent,
            base: td[3].textContent, markers: td[4].textContent};
  }));
}

// The number of answers of one kind the page has shown (app.js counts them
// on <body>).
async function count(page, what) {
  return page.evaluate((w) => Number(document.body.dataset[w] || 0), what);
}

// Runs `action` and waits until the page has shown one more answer of
// that kind.
async function andWait(page, what, action) {
  const before = await count(page, what);
  await action();
  await page.waitForFunction((w, n) => Number(document.body.dataset[w] || 0) > n, {}, what,
                             before);
}

// Types `q` into the search box and submits; waits until the answer shows.
async function submit(page, q) {
  await page.$eval('#q', (e) => { e.value = ''; });
  if (q) await page.type('#q', q);
  await andWait(page, 'search', () => page.click('#chercher'));
}

function sameRows(shown, answer, what) {
  check(shown.length === answer.results.length,
        `${what}: ${shown.length} rows shown, ${answer.results.length} expected`);
  answer.results.forEach((r, i) => {
    const s = shown[i];
    const last = answer.kind === 'integrale' ? String(r.occurrences)
        : answer.kind === 'index' ? r.numbers.join(' · ') + (r.list ? ' (liste)' : '')
        : r.markers || '';
    check(s.rank === r.rank && s.label === r.label && s.title === (r.title || '') &&
          s.base === r.base && s.markers === last,
          `${what}, row ${i + 1}: shown ${JSON.stringify(s)}, expected ${JSON.stringify(r)}`);
  });
}

async function text(page, selector) {
  return page.$eval(selector, (e) => e.textContent);
}

async function visible(page, selector) {
  return page.$eval(selector, (e) => !e.hidden);
}

async function main() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qxindex-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--user-data-dir=' + profile, '--window-size=1280,900'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({executablePath: chromium(), headless: true, args,
                                          defaultViewport: {width: 1280, height: 900}});
  const problems = [];
  try {
    const page = await browser.newPage();
    page.setDefaultTimeout(TIMEOUT);
    page.on('pageerror', (e) => problems.push('page error: ' + e.message));
    page.on('console', (m) => {
      if (m.type() === 'error') problems.push('console: ' + m.text());
    });
    page.on('requestfailed', (r) => problems.push('request failed: ' + r.url()));

    // The page loads, waits for the catalogue and offers the kinds that answer.
    await page.goto(base, {waitUntil: 'load'});
    check((await page.title()) === 'Encyclopédie — recherche', 'title: ' + await page.title());
    await page.waitForSelector('#recherche:not([hidden])');
    const kinds = await (await fetch(new URL('api/kinds', base))).json();
    const options = await page.$$eval('#kind option', (os) => os.map((o) => o.value));
    check(JSON.stringify(options) === JSON.stringify(kinds.kinds.map((k) => k.name)),
          'kinds offered: ' + options.join(', '));
    check((await visible(page, '#motscles')) === kinds.keywords, 'keyword list shown wrongly');

    // A typed request shows the rows of qxindex search.
    await submit(page, 'cheval');
    const cheval = expected('cheval');
    sameRows(await rowsShown(page), cheval, 'cheval');
    check((await text(page, '#compte')) === cheval.total + ' résultats',
          'count: ' + await text(page, '#compte'));
    check((await text(page, '#analyse')).startsWith('analyse : pivot « cheval »'),
          'analysis: ' + await text(page, '#analyse'));

    // An accented request: sent and shown with its accents.
    await submit(page, 'côte');
    check((await text(page, '#analyse')).includes('« côte »'), 'analysis of côte: ' +
          await text(page, '#analyse'));
    const cote = expected('côte');
    sameRows(await rowsShown(page), cote, 'côte');
    check(cote.results.some((r) => r.label.includes('Côte')), 'no "Côte" among ' +
          JSON.stringify(cote.results.map((r) => r.label)));

    // The world filter.
    await page.select('#world', '4');
    await submit(page, 'langue');
    const langue4 = expected('langue', {world: 4});
    sameRows(await rowsShown(page), langue4, 'langue, world 4');
    await page.select('#world', '0');

    // Paging through a long answer.
    await submit(page, 'langue');
    sameRows(await rowsShown(page), expected('langue'), 'langue, page 1');
    check(!(await page.$eval('#suivants', (b) => b.disabled)), 'no next page for langue');
    await andWait(page, 'search', () => page.click('#suivants'));
    const langue2 = expected('langue', {offset: 20});
    sameRows(await rowsShown(page), langue2, 'langue, page 2');
    check((await text(page, '#position')) === `résultats 21 à 40 sur ${langue2.total}`,
          'position: ' + await text(page, '#position'));
    await andWait(page, 'search', () => page.click('#precedents'));
    sameRows(await rowsShown(page), expected('langue'), 'langue, back to page 1');
    check(await page.$eval('#precedents', (b) => b.disabled), 'a previous page before the first');

    // The article view: label and title of the row, its text when the
    // engine reads data streams.
    await submit(page, 'cheval');
    await andWait(page, 'article',
                  () => page.click('#resultats tbody tr:first-child button.libelle'));
    check(await visible(page, '#article'), 'the article is not shown');
    check((await text(page, '#article-libelle')) === cheval.results[0].label,
          'article label: ' + await text(page, '#article-libelle'));
    check((await text(page, '#article-titre')) === cheval.results[0].title,
          'article title: ' + await text(page, '#article-titre'));
    const paragraphs = await page.$$eval('#article-texte p', (ps) => ps.map((p) => p.textContent));
    if (kinds.article_text) {
      const article = qx(['article', cheval.results[0].base, String(cheval.results[0].idl)]);
      check(article.paragraphs.length > 0 &&
            JSON.stringify(paragraphs) === JSON.stringify(article.paragraphs),
            'article text: ' + JSON.stringify(paragraphs) + ', qxindex article: ' +
            JSON.stringify(article.paragraphs));
    } else {
      check(paragraphs.length === 1 && paragraphs[0].includes('pas encore'),
            'article without data streams: ' + JSON.stringify(paragraphs));
    }
    await page.screenshot({path: path.join(shots, 'article.png'), fullPage: true});
    await page.click('#article-fermer');

    // The keyword list around what is typed, and its pages.
    if (kinds.keywords) {
      await page.$eval('#q', (e) => { e.value = ''; });
      await page.type('#q', 'chev');
      await page.waitForFunction(() => document.body.dataset.keywordsAround === 'chev');
      const first = await page.$$eval('#mc-liste li', (lis) => lis.map((l) =>
          l.querySelector('button').firstChild.textContent));
      const around = qx(['keywords', 'chev', '--page', '7']);
      check(JSON.stringify(first) === JSON.stringify(around.keywords.map((k) => k.keyword)),
            'keywords around chev: ' + JSON.stringify(first) + ', qxindex keywords: ' +
            JSON.stringify(around.keywords.map((k) => k.keyword)));
      const marked = await page.$eval('#mc-liste li.premier button', (b) => b.firstChild.textContent);
      check(marked === around.keywords[around.first].keyword,
            'first keyword beginning with chev: ' + marked);
      await andWait(page, 'keywords', () => page.click('#mc-apres'));
      const second = await page.$$eval('#mc-liste li', (lis) => lis.map((l) =>
          l.querySelector('button').firstChild.textContent));
      check(second.includes(first[first.length - 1]) &&
            second[second.length - 1] !== first[first.length - 1],
            'keyword page after ' + JSON.stringify(first) + ': ' + JSON.stringify(second));
      const before = page.$$eval('#mc-liste li', (lis) => lis.length);
      await andWait(page, 'keywords', () => page.click('#mc-avant'));
      const third = await page.$$eval('#mc-liste li', (lis) => lis.map((l) =>
          l.querySelector('button').firstChild.textContent));
      check((await before) > 0 && third.includes(second[0]) && third[0] !== second[0],
            'keyword page before ' + JSON.stringify(second) + ': ' + JSON.stringify(third));
    }

    // The scan search of one index: the index chooser appears with the kind.
    if (kinds.kinds.some((k) => k.name === 'index')) {
      check(!(await visible(page, '#index')), 'the index chooser shows for another kind');
      await page.select('#kind', 'index');
      check(await visible(page, '#index'), 'no index chooser');
      await page.select('#index', 'ARTICLES');
      await submit(page, 'cheval*');
      sameRows(await rowsShown(page), expected('cheval*', {kind: 'index', index: 'ARTICLES'}),
               'index ARTICLES, cheval*');
      await page.select('#kind', 'motcle');
    }

    // Every other kind the engine offers, one request each, as typed.
    const typed = {integrale: 'cheval', thematique: 'cheval', atlas: 'France', noms: 'chev',
                   motifs: 'c*e*al', mots: 'chev*'};
    for (const k of kinds.kinds) {
      if (!(k.name in typed)) continue;
      await page.select('#kind', k.name);
      await submit(page, typed[k.name]);
      sameRows(await rowsShown(page), expected(typed[k.name], {kind: k.name}), k.name);
      await page.screenshot({path: path.join(shots, 'kind-' + k.name + '.png'), fullPage: true});
    }
    await page.select('#kind', 'motcle');

    // An empty request is refused with a message, and shows no rows.
    await submit(page, '');
    check((await text(page, '#message')) === 'la requête est vide',
          'empty request: ' + await text(page, '#message'));
    check(!(await visible(page, '#resultats')), 'rows shown for an empty request');

    // The page as people see it.
    await submit(page, 'pomme de terre');
    if (kinds.keywords) await andWait(page, 'keywords', () => page.type('#q', ' ter'));
    await page.screenshot({path: path.join(shots, 'page.png'), fullPage: true});
    // Statuses of the API answers the page used were all expected ones: the
    // empty request's 400 is shown as a message, nothing else failed.
    const unexpected = problems.filter((p) => !p.includes('400 (Bad Request)'));
    check(unexpected.length === 0, unexpected.join('\n'));
    console.log('page_test: the page loads, searches (accents, worlds, pages, empty request), ' +
                'opens an article' + (kinds.keywords ? ', pages the keyword list' : '') +
                '; screenshots in ' + shots);
  } finally {
    await browser.close();
    fs.rmSync(profile, {recursive: true, force: true});
  }
}

main().catch((e) => fail(e.stack || String(e)));
