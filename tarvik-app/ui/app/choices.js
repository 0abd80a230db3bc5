// The page's lists of choices — the target profiles and the delivery rows —
// built from the engine's own tables, which the window hands the page as
// TARVIK_CHOICES before its markup is read. Built as soon as this script
// runs, so that the first picture already holds them.
'use strict';

function choiceText(s) {
  return String(s == null ? '' : s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function choiceList(choices, key) {
  return choices && Array.isArray(choices[key]) ? choices[key] : [];
}

// The profile select's options, after its empty one: a profile's name is
// its value, its label the words shown.
function profileOptionsMarkup(choices) {
  return choiceList(choices, 'profiles')
    .map((p) => `<option value="${choiceText(p.name)}">${choiceText(p.label)}</option>`).join('');
}

// The files form's delivery rows, every one ticked.
function rowBoxesMarkup(choices) {
  return choiceList(choices, 'rows')
    .map((r) => `<label><input type="checkbox" class="row-box" value="${choiceText(r.name)}" checked>${choiceText(r.words)}</label>`)
    .join('');
}

// The engine's lists, or none where the window gave the page none.
function engineChoices() {
  return typeof TARVIK_CHOICES === 'object' && TARVIK_CHOICES !== null ? TARVIK_CHOICES : {profiles: [], rows: []};
}

// What the page says while profile `name` is chosen; '' for nothing.
function profileNote(name) {
  const p = choiceList(engineChoices(), 'profiles').find((c) => c.name === name);
  return p && typeof p.note === 'string' ? p.note : '';
}

function buildChoices(choices) {
  $('profile').insertAdjacentHTML('beforeend', profileOptionsMarkup(choices));
  $('row-boxes').insertAdjacentHTML('beforeend', rowBoxesMarkup(choices));
}

if (typeof document !== 'undefined' && document.getElementById('profile')) buildChoices(engineChoices());
