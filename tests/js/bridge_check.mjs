// Runs the document script and the reply scripts of the host in a real
// JavaScript engine, against a page that keeps its pending calls in
// window._rpc. The script texts come from the built bridge_replay tool, so
// what is checked here is exactly what the program sends to the page.
//
// usage: node bridge_check.mjs <path to bridge_replay>

import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import test from 'node:test';
import vm from 'node:vm';

const tool = process.argv[2];
if (!tool) {
  console.error('usage: node bridge_check.mjs <path to bridge_replay>');
  process.exit(2);
}

const documentScript =
    execFileSync(tool, ['--script'], {encoding: 'utf8'}).replace(/\n$/, '');

// The reply script bridge_replay prints for each message (JSON string
// literals, one a line); every message must yield a reply, not a log line.
function replyScripts(messages) {
  const input = messages.map((m) => JSON.stringify(m) + '\n').join('');
  const lines = execFileSync(tool, [], {input, encoding: 'utf8'})
                    .split('\n')
                    .filter((l) => l !== '');
  assert.equal(lines.length, messages.length);
  for (const line of lines) assert.match(line, /^window\._rpc\[/);
  return lines;
}

// A page as WebView2 presents it: window is the global object and
// window.chrome.webview.postMessage hands a value to the host, which here
// just records it.
function makePage() {
  const page = vm.createContext({});
  vm.runInContext(`
    var window = globalThis;
    window.posted = [];
    window.chrome = {webview: {postMessage: (m) => window.posted.push(m)}};
  `, page);
  vm.runInContext(documentScript, page);
  return page;
}

test('the document script is one line that leaves only invoke', () => {
  assert.doesNotMatch(documentScript, /\n/);
  const page = makePage();
  // Arrays made inside the page are compared by content: their prototype
  // belongs to the page's realm.
  assert.deepEqual([...vm.runInContext('Object.keys(window.external)', page)],
                   ['invoke']);
  assert.equal(vm.runInContext('typeof window.external.invoke', page),
               'function');
});

test('invoke posts each text unchanged, in order', () => {
  const page = makePage();
  const texts = [
    '{"id":7,"method":"sendMessage","params":[1,"two"]}',
    '',
    'a\u0000b',
    '\ud800 lone high, lone low \udc00',
    '\ud83d\ude00 привет',
    ' \n\t"quoted"\\',
  ];
  page.texts = texts;
  vm.runInContext('for (const t of texts) window.external.invoke(t)', page);
  const posted = vm.runInContext('window.posted', page);
  assert.equal(posted.length, texts.length);
  // Compared code unit by code unit: a string re-encoded on the way would
  // lose the lone surrogates or stop at U+0000.
  texts.forEach((t, i) => {
    assert.equal(typeof posted[i], 'string');
    assert.deepEqual([...posted[i]].map((c) => c.charCodeAt(0)),
                     [...t].map((c) => c.charCodeAt(0)));
    assert.equal(posted[i], t);
  });
});

test('a reply settles its pending call with null and removes the entry',
     async () => {
       const [seven, minusThree] =
           replyScripts(['{"id":7}', '{"ID":-3,"method":"m"}']);
       const page = makePage();
       // The page's own bookkeeping: a pending call is a promise whose
       // resolve waits in window._rpc under the call's id.
       vm.runInContext(`
    window._rpc = {};
    window.call = (id) => new Promise((resolve) => {
      window._rpc[id] = {resolve};
    });
    window.seven = window.call(7);
    window.minusThree = window.call(-3);
  `, page);

       vm.runInContext(seven, page);
       assert.equal(await vm.runInContext('window.seven', page), null);
       assert.equal(vm.runInContext('window._rpc[7]', page), undefined);
       assert.equal(typeof vm.runInContext('window._rpc[-3]', page), 'object',
                    'the reply for 7 must not touch the call -3');

       vm.runInContext(minusThree, page);
       assert.equal(await vm.runInContext('window.minusThree', page), null);
       assert.equal(vm.runInContext('window._rpc[-3]', page), undefined);
       assert.equal(vm.runInContext('window.posted.length', page), 0,
                    'a reply sends nothing back to the host');
     });

test('resolve is called once, with exactly one argument null', () => {
  const [reply] = replyScripts(['{"id":0}']);
  const page = makePage();
  vm.runInContext(`
    window.calls = [];
    window._rpc = {0: {resolve: (...args) => window.calls.push(args)}};
  `, page);
  vm.runInContext(reply, page);
  const calls = vm.runInContext('window.calls', page);
  assert.equal(calls.length, 1);
  assert.equal(calls[0].length, 1);
  assert.equal(calls[0][0], null);
});

test('a reply for a call the page does not have fails inside the page only',
     () => {
       const [reply] = replyScripts(['{"id":42}']);
       for (const setup of ['window._rpc = {};', '']) {
         const page = makePage();
         vm.runInContext(setup, page);
         const before = vm.runInContext('JSON.stringify(window._rpc)', page);
         let thrown;
         try {
           vm.runInContext(reply, page);
         } catch (e) {
           thrown = e;
         }
         // The error is the page's own TypeError: evaluating the script is
         // all the host does, and it never sees the outcome.
         assert.ok(thrown instanceof vm.runInContext('TypeError', page),
                   `expected the page's TypeError, got ${thrown}`);
         assert.equal(vm.runInContext('JSON.stringify(window._rpc)', page),
                      before);
         assert.equal(vm.runInContext('window.posted.length', page), 0);
       }
     });
