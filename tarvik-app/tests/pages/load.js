// Loads page scripts unchanged into one fresh vm context, in order, as the
// page's classic scripts share one global scope, and returns what a name
// reads in that scope. `globals` are stand-ins the scripts find as page
// globals (a document, devicePixelRatio, …).
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const UI = path.join(__dirname, '..', '..', 'ui');

function loadPage(scripts, globals) {
  const context = vm.createContext({...(globals || {})});
  for (const name of scripts) {
    const file = path.join(UI, name);
    vm.runInContext(fs.readFileSync(file, 'utf8'), context, {filename: file});
  }
  return (name) => vm.runInContext(name, context);
}

module.exports = {loadPage};
