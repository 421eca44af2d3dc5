// The search page of qxindex serve: waits for the catalogue (the merge's
// progress), offers the kinds of search the engine answers, shows the rows
// of a request with paging, the alphabetical keyword list around the last
// word typed, and an article. Talks only to the JSON API (docs/serve.md);
// every text from the engine is put in the page as text, never as HTML.
'use strict';

const $ = (id) => document.getElementById(id);
const PAGE = 20;          // rows per page
const AROUND = 7;         // keywords before and after in the keyword list

let offer = null;         // the answer of /api/kinds
let current = null;       // the request shown: {q, kind, world, offset}
let keywordsShown = [];   // the keywords of the list, as shown
let keywordTimer = 0;
let searchesAsked = 0;    // an answer that comes after a newer request is dropped
let keywordsAsked = 0;

async function getJson(url) {
  let response;
  try {
    response = await fetch(url, {cache: 'no-store'});
  } catch (e) {
    return {ok: false, status: 0, body: {message: 'le serveur ne répond pas'}};
  }
  let body = null;
  try {
    body = await response.json();
  } catch (e) {
    body = {message: 'réponse illisible du serveur (' + response.status + ')'};
  }
  return {ok: response.ok, status: response.status, body};
}

// Counts the answers shown, on <body data-search=... data-keywords=...
// data-article=...>: scripts that drive the page wait for them.
function shown(what) {
  document.body.dataset[what] = String(Number(document.body.dataset[what] || 0) + 1);
}

function show(id, visible) { $(id).hidden = !visible; }

function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); }

function element(tag, text, className) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = text;
  if (className) e.className = className;
  return e;
}

// "1 résultat", "2 résultats", "aucun résultat".
function results(n) {
  if (n === 0) return 'aucun résultat';
  return n + (n === 1 ? ' résultat' : ' résultats');
}

// ---- Loading ------------------------------------------------------------------

async function waitForCatalogue() {
  const r = await getJson('/api/status');
  if (r.ok && r.body.state === 'ready') return start();
  if (r.ok && r.body.state === 'failed') {
    $('chargement-texte').textContent = 'Le catalogue n\'a pas pu être chargé.';
    $('chargement-detail').textContent = r.body.message;
    $('jauge').hidden = true;
    return;
  }
  const gauge = $('jauge');
  if (r.ok && r.body.phase === 'probe') {
    gauge.removeAttribute('value');
    $('chargement-texte').textContent = 'Préparation des recherches…';
  } else if (r.ok && r.body.progress >= 0) {
    gauge.value = r.body.progress;
    $('chargement-texte').textContent = 'Fusion des index livrés : ' + r.body.progress + ' %';
  } else {
    gauge.removeAttribute('value');
    $('chargement-texte').textContent = 'Chargement du catalogue…';
  }
  setTimeout(waitForCatalogue, 200);
}

async function start() {
  const r = await getJson('/api/kinds');
  if (!r.ok) {
    $('chargement-texte').textContent = r.body.message;
    return;
  }
  offer = r.body;
  const kind = $('kind');
  clear(kind);
  for (const k of offer.kinds) {
    const option = element('option', k.label);
    option.value = k.name;
    option.title = k.method;
    kind.appendChild(option);
  }
  const index = $('index');
  clear(index);
  for (const name of offer.indexes) {
    const option = element('option', name);
    option.value = name;
    index.appendChild(option);
  }
  help();
  show('chargement', false);
  show('recherche', true);
  show('motscles', offer.keywords);
  $('q').focus();
  // A request in the address (?q=...&kind=...&world=...&offset=...).
  const params = new URLSearchParams(location.search);
  if (params.has('q')) {
    $('q').value = params.get('q');
    if (params.has('kind')) kind.value = params.get('kind');
    if (params.has('index')) $('index').value = params.get('index');
    help();
    if (params.has('world')) $('world').value = params.get('world');
    search(parseInt(params.get('offset') || '0', 10) || 0);
  }
}

// The world filter; for the full text the same byte chooses groups of bases.
const WORLDS = [['0', 'tous les mondes'], ['1', 'monde 1'], ['2', 'monde 2'], ['4', 'monde 4'],
                ['8', 'monde 8'], ['16', 'monde 16'], ['32', 'monde 32'], ['64', 'monde 64'],
                ['128', 'monde 128']];
const GROUPS = [['0', 'toutes les bases'], ['1', 'bases du groupe 1'],
                ['2', 'bases du groupe 2'], ['3', 'groupes 1 et 2']];

function worldChoices(choices) {
  const world = $('world');
  if (world.dataset.choices === choices[0][1]) return;
  clear(world);
  for (const [value, label] of choices) {
    const option = element('option', label);
    option.value = value;
    world.appendChild(option);
  }
  world.dataset.choices = choices[0][1];
}

function help() {
  const k = offer.kinds.find((x) => x.name === $('kind').value);
  show('index', $('kind').value === 'index');
  worldChoices($('kind').value === 'integrale' ? GROUPS : WORLDS);
  $('aide').textContent = k ? 'Recherche par ' + k.label + ' : ' + k.help + '.' : '';
}

// ---- Searching ------------------------------------------------------------------

function message(text) {
  $('message').textContent = text;
  show('message', !!text);
}

async function search(offset) {
  const request = {q: $('q').value, kind: $('kind').value || 'motcle',
                   world: $('world').value, offset: offset};
  const asked = {q: request.q, kind: request.kind};
  if (request.kind === 'index') asked.index = $('index').value;
  asked.world = request.world;
  const params = new URLSearchParams(Object.assign({}, asked, {offset: String(offset),
                                                               limit: String(PAGE)}));
  const mine = ++searchesAsked;
  const r = await getJson('/api/search?' + params.toString());
  if (mine !== searchesAsked) return;
  history.replaceState(null, '', '?' + new URLSearchParams(
      Object.assign({}, asked, {offset: String(offset)})));
  if (!r.ok) {
    message(r.body.message);
    for (const id of ['analyse', 'compte', 'resultats', 'pages']) show(id, false);
    shown('search');
    return;
  }
  current = request;
  message('');
  render(r.body);
  shown('search');
}

function analysisLine(a) {
  let line = 'analyse : pivot « ' + a.pivot + ' », mots [' + a.words.map((w) =>
      a.numbers.includes(w) ? w + ' (nombre)' : w).join(', ') + ']';
  if (a.operators.length) line += ', opérateurs [' + a.operators.join(', ') + ']';
  if (a.forms.length) line += ', formes canoniques [' + a.forms.join(', ') + ']';
  return line;
}

// The label of a row, as a button that opens its article: an entry of an
// index names it by its first number, a full-text row stands for its
// content (the content's main article), any other row for its IDL.
function articleButton(row, entries, fullText) {
  const open = element('button', row.label, 'libelle');
  open.type = 'button';
  const idl = entries ? row.numbers[0] : fullText ? row.content : row.idl;
  open.title = 'Ouvrir l\'article ' + idl + ' de la base ' + row.base;
  open.addEventListener('click', () => openArticle(row.base_index, idl));
  return open;
}

function render(answer) {
  if (answer.request) {
    $('analyse').textContent = analysisLine(answer.request);
    show('analyse', true);
  } else {
    show('analyse', false);
  }
  $('compte').textContent = results(answer.total);
  show('compte', true);
  const fullText = answer.kind === 'integrale', entries = answer.kind === 'index';
  const words = answer.kind === 'motifs' || answer.kind === 'mots';
  $('colonne-libelle').textContent = words ? 'Mot' : entries ? 'Entrée' : 'Libellé';
  $('colonne-marques').textContent = fullText ? 'Occurrences' : entries ? 'Nombres' : 'Marques';
  const body = $('resultats').tBodies[0];
  clear(body);
  for (const row of answer.results) {
    const tr = document.createElement('tr');
    tr.appendChild(element('td', String(row.rank), 'rang'));
    const label = element('td', words ? row.label : null);
    // A word of the word list is no article; every other row opens one.
    if (!words) label.appendChild(articleButton(row, entries, fullText));
    tr.appendChild(label);
    tr.appendChild(element('td', row.title || '', 'titre'));
    tr.appendChild(element('td', row.base, 'base'));
    tr.appendChild(element('td', fullText ? String(row.occurrences)
                                 : entries ? row.numbers.join(' · ') + (row.list ? ' (liste)' : '')
                                 : words ? '' : row.markers, 'marques'));
    body.appendChild(tr);
  }
  show('resultats', answer.results.length > 0);
  const last = answer.offset + answer.results.length;
  $('position').textContent = answer.results.length
      ? 'résultats ' + (answer.offset + 1) + ' à ' + last + ' sur ' + answer.total : '';
  $('precedents').disabled = answer.offset === 0;
  $('suivants').disabled = last >= answer.total;
  show('pages', answer.total > PAGE);
}

// ---- The keyword list -------------------------------------------------------------

function lastWord() {
  const words = $('q').value.trim().split(/\s+/);
  return words[words.length - 1] || '';
}

async function keywords(around, markBeginning) {
  if (!offer || !offer.keywords) return;
  const list = $('mc-liste');
  if (!around) {
    ++keywordsAsked;
    clear(list);
    keywordsShown = [];
    return;
  }
  const params = new URLSearchParams({q: around, n: String(AROUND)});
  const mine = ++keywordsAsked;
  const r = await getJson('/api/keywords?' + params.toString());
  if (mine !== keywordsAsked) return;
  clear(list);
  keywordsShown = r.ok ? r.body.keywords : [];
  keywordsShown.forEach((k, i) => {
    const li = document.createElement('li');
    // The first keyword that begins with what was typed (the API says
    // which, letter case and accents ignored).
    if (markBeginning && r.body.first === i) li.className = 'premier';
    const b = element('button', k.keyword);
    b.type = 'button';
    b.appendChild(element('span', k.base, 'base'));
    b.addEventListener('click', () => {
      const words = $('q').value.trim().split(/\s+/);
      words[words.length - 1] = k.keyword.toLowerCase();
      $('q').value = words.join(' ');
      search(0);
    });
    li.appendChild(b);
    list.appendChild(li);
  });
  $('mc-avant').disabled = keywordsShown.length === 0;
  $('mc-apres').disabled = keywordsShown.length === 0;
  document.body.dataset.keywordsAround = around;
  shown('keywords');
}

// ---- The article view -------------------------------------------------------------

async function openArticle(base, idl) {
  const r = await getJson('/api/article?' + new URLSearchParams({base: String(base),
                                                                 idl: String(idl)}));
  const text = $('article-texte');
  clear(text);
  if (!r.ok) {
    $('article-lieu').textContent = '';
    $('article-libelle').textContent = 'Article introuvable';
    $('article-titre').textContent = r.body.message;
  } else {
    const a = r.body;
    $('article-lieu').textContent = 'Base ' + a.base + ', article ' + a.idl +
        (a.content >= 0 ? ', contenu ' + a.content : '');
    $('article-libelle').textContent = a.label;
    $('article-titre').textContent = a.title;
    if (!a.text_available) {
      text.appendChild(element('p', 'Le texte des articles n\'est pas encore lisible dans ' +
                                    'cette version du moteur.', 'aide'));
    } else if (a.paragraphs.length === 0) {
      text.appendChild(element('p', 'Cet article n\'a pas de texte.', 'aide'));
    }
    for (const p of a.paragraphs) text.appendChild(element('p', p));
  }
  show('article', true);
  $('article').scrollIntoView({block: 'nearest'});
  shown('article');
}

// ---- Wiring -----------------------------------------------------------------------

document.addEventListener('DOMContentLoaded', () => {
  $('formulaire').addEventListener('submit', (event) => {
    event.preventDefault();
    search(0);
  });
  $('kind').addEventListener('change', help);
  $('precedents').addEventListener('click', () => {
    if (current) search(Math.max(0, current.offset - PAGE));
  });
  $('suivants').addEventListener('click', () => {
    if (current) search(current.offset + PAGE);
  });
  $('q').addEventListener('input', () => {
    clearTimeout(keywordTimer);
    keywordTimer = setTimeout(() => keywords(lastWord(), lastWord()), 200);
  });
  // Paging the keyword list: the list around its first (or last) keyword.
  $('mc-avant').addEventListener('click', () => {
    if (keywordsShown.length) keywords(keywordsShown[0].keyword, '');
  });
  $('mc-apres').addEventListener('click', () => {
    if (keywordsShown.length) keywords(keywordsShown[keywordsShown.length - 1].keyword, '');
  });
  $('article-fermer').addEventListener('click', () => show('article', false));
  waitForCatalogue();
});
