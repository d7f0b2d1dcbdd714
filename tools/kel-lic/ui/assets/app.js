// The registration page: every text comes from /api/texts, the state from
// /api/state, and live row changes from the event stream.
'use strict';

let texts = {};
let state = { rows: [], nodes: [], running: false };
let selected = [];

const $ = (id) => document.getElementById(id);
const text = (key) => texts[key] ?? '';

function applyTexts() {
  document.title = text('1000');
  for (const el of document.querySelectorAll('[data-text]')) el.textContent = text(el.dataset.text);
  for (const el of document.querySelectorAll('[data-label]')) el.setAttribute('aria-label', text(el.dataset.label));
  for (const el of document.querySelectorAll('[data-placeholder]')) el.placeholder = text(el.dataset.placeholder);
}

async function api(name, body) {
  const response = await fetch('/api/' + name, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body ?? {}),
  });
  const answer = await response.json().catch(() => ({ error: response.statusText }));
  if (!response.ok) throw new Error(answer.error || response.statusText);
  return answer;
}

function say(message) {
  $('message').textContent = message;
}

function rowClass(row) {
  if (row.registered && row.result !== 1 && (row.result === null || row.result === 0)) return 'ok';
  if (row.result !== null && row.result !== undefined && row.result !== 0 && row.result !== 1) return 'failed';
  return 'pending';
}

function cell(tr, index) {
  while (tr.cells.length <= index) tr.insertCell();
  return tr.cells[index];
}

function renderRow(tbody, row) {
  const i = row.index;
  let tr = tbody.querySelector(`tr[data-index="${i}"]`);
  if (!tr) {
    tr = document.createElement('tr');
    tr.dataset.index = i;
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.addEventListener('change', () => { selected[i] = box.checked; });
    cell(tr, 0).appendChild(box);
    const before = [...tbody.rows].find((r) => Number(r.dataset.index) > i);
    tbody.insertBefore(tr, before ?? null);
  }
  const values = [row.node, row.application, String(row.alki ?? ''), row.version, row.install_type,
    row.status, row.upgrade];
  values.forEach((v, k) => {
    const td = cell(tr, k + 1);
    if (td.textContent !== (v ?? '')) td.textContent = v ?? '';
  });
  tr.cells[6].className = 'status';
  tr.className = rowClass(row);
  const box = tr.cells[0].firstChild;
  box.checked = !!selected[i];
  box.disabled = state.running;
  box.setAttribute('aria-label', `${text('select_row')}: ${row.application} (${row.node})`);
}

function render() {
  const tbody = $('apps').tBodies[0];
  const rows = state.rows.filter((r) => r && r.index !== undefined);
  for (const tr of [...tbody.rows])
    if (!rows.some((r) => String(r.index) === tr.dataset.index)) tr.remove();
  for (const row of rows) renderRow(tbody, row);
  $('empty').hidden = rows.length > 0;

  $('mode').textContent = state.mode ?? '';
  if (document.activeElement !== $('company')) $('company').value = state.company ?? '';
  const list = $('node-list');
  list.replaceChildren(...(state.nodes ?? []).map((node) => {
    const li = document.createElement('li');
    const name = document.createElement('span');
    name.textContent = node;
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.textContent = text('remove_node');
    remove.setAttribute('aria-label', `${text('remove_node')} ${node}`);
    remove.disabled = state.running;
    remove.addEventListener('click', () => changeNodes(state.nodes.filter((n) => n !== node)));
    li.append(name, remove);
    return li;
  }));

  const busy = state.running;
  for (const id of ['declare', 'upgrade', 'select-all', 'register', 'add-node', 'new-node', 'company'])
    $(id).disabled = busy;
  $('stop').disabled = !busy;
  const report = $('report');
  const hasReport = !busy && state.has_errors;
  report.setAttribute('aria-disabled', hasReport ? 'false' : 'true');
  if (hasReport) report.removeAttribute('tabindex'); else report.setAttribute('tabindex', '-1');
}

function adopt(next) {
  state = next;
  const rows = state.rows ?? [];
  // A new row starts selected when it still needs registering.
  for (const row of rows)
    if (row && row.index !== undefined && selected[row.index] === undefined) selected[row.index] = !!row.needs_registration;
  selected.length = rows.length;
  render();
  if (state.run_text) say(state.run_text);
}

async function loadState() {
  const response = await fetch('/api/state');
  if (response.ok) adopt(await response.json());
}

function mergeRows(rows) {
  for (const row of rows) {
    if (row.index === undefined) continue;
    state.rows[row.index] = Object.assign(state.rows[row.index] ?? {}, row);
    if (selected[row.index] === undefined) selected[row.index] = !!row.needs_registration;
  }
  render();
}

function listen() {
  const events = new EventSource('/api/events');
  events.addEventListener('hello', loadState);
  events.addEventListener('reload', loadState);
  events.addEventListener('cleared', () => { state.rows = []; selected = []; render(); });
  events.addEventListener('added', (e) => mergeRows(JSON.parse(e.data).rows));
  events.addEventListener('update', (e) => mergeRows(JSON.parse(e.data).rows));
  events.addEventListener('start', (e) => { state.running = true; render(); say(JSON.parse(e.data).text); });
  events.addEventListener('end', async (e) => { say(JSON.parse(e.data).text); await loadState(); });
  events.onerror = () => { if (events.readyState === EventSource.CLOSED) say(text('lost')); };
}

async function act(work) {
  try {
    const answer = await work();
    if (answer && answer.rows) adopt(answer);
    return answer;
  } catch (error) {
    say(error.message);
    return null;
  }
}

function changeNodes(nodes) {
  return act(() => api('nodes', { nodes }));
}

function ask(dialog) {
  return new Promise((resolve) => {
    dialog.returnValue = '';
    dialog.addEventListener('close', () => resolve(dialog.returnValue), { once: true });
    dialog.showModal();
  });
}

async function register() {
  const selection = state.rows.map((_, i) => !!selected[i]);
  let consent = state.consent;
  if (consent !== true) {
    consent = (await ask($('consent-dialog'))) === 'yes';
  }
  await act(() => api('register', { selection, consent }));
}

function openDeclare() {
  const dialog = $('declare-dialog');
  const nodes = state.nodes ?? [];
  $('declare-node-field').hidden = nodes.length === 0;
  $('d-node').replaceChildren(...nodes.map((n) => new Option(n, n)));
  $('d-company').value = $('company').value;
  $('declare-error').textContent = '';
  dialog.showModal();
}

async function submitDeclare(event) {
  event.preventDefault();
  const body = {
    company: $('d-company').value,
    application: $('d-application').value,
    publisher: $('d-publisher').value,
    alki: Number($('d-alki').value),
    version: $('d-version').value,
    purpose: Number($('d-purpose').value),
  };
  if ((state.nodes ?? []).length > 0) body.node = $('d-node').value;
  try {
    const answer = await api('applications', body);
    adopt(answer);
    $('declare-dialog').close();
    $('declare').focus();
  } catch (error) {
    $('declare-error').textContent = error.message;
  }
}

async function submitUpgrade() {
  const purpose = Number($('u-purpose').value);
  for (let i = 0; i < state.rows.length; ++i)
    if (selected[i]) await act(() => api('upgrade', { index: i, purpose }));
}

function wire() {
  $('company').addEventListener('change', () => act(() => api('company', { company: $('company').value })));
  $('add-node').addEventListener('click', () => {
    const name = $('new-node').value.trim();
    if (!name) return;
    $('new-node').value = '';
    changeNodes([...(state.nodes ?? []), name]);
  });
  $('new-node').addEventListener('keydown', (e) => { if (e.key === 'Enter') $('add-node').click(); });
  $('declare').addEventListener('click', openDeclare);
  $('declare-form').addEventListener('submit', submitDeclare);
  $('upgrade').addEventListener('click', async () => {
    if ((await ask($('upgrade-dialog'))) === 'ok') await submitUpgrade();
  });
  for (const cancel of document.querySelectorAll('dialog .cancel'))
    cancel.addEventListener('click', () => cancel.closest('dialog').close());
  $('select-all').addEventListener('click', () => {
    selected = state.rows.map(() => true);
    render();
  });
  $('register').addEventListener('click', register);
  $('stop').addEventListener('click', () => act(() => api('stop')));
  $('check').addEventListener('click', async () => {
    say('');
    const answer = await act(() => api('check'));
    if (answer) say(answer.text);
  });
}

async function start() {
  // The token has become a cookie: it leaves the address bar and history.
  if (location.search) history.replaceState(null, '', '/');
  const response = await fetch('/api/texts');
  texts = await response.json();
  applyTexts();
  wire();
  await loadState();
  listen();
}

document.addEventListener('DOMContentLoaded', start);
