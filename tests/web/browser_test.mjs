// The pages plugin-host serves, in a real browser: Debian's Chromium,
// headless, driven through the DevTools protocol by puppeteer-core.
//
//   node tests/web/browser_test.mjs PLUGIN_HOST LIBRARY OUT_DIR
//
// - the live page: an empty table says how to fill it; a state written
//   through its form (whose fields are named as the API names them) appears
//   as a row from the event stream; one written by another client changes
//   the row; rows keep the order a reload shows; at 360, 768, 1280 and
//   1920 px nothing scrolls sideways and no text is cut off without its
//   whole value on hover; no request of the page gets a 404; when
//   the host stops, the page says it is disconnected, and when it starts
//   again on the same port (after a stand-in that answered its stream with
//   an error) the page shows a later write without a reload (the stop's
//   time with the page open is printed, not judged);
// - the live page under plugin-host --watch: when the library is replaced,
//   the page keeps its one stream, shows the new build's state (re-read on
//   the reload event) and a write made to it;
// - the API reference: the list operation run through "Try it out" answers
//   200 on the page (the time of its first load is printed, not judged);
// - a page of another origin can neither read the state nor change it.
// Every answer the pages got from the API is checked against the OpenAPI
// document's schemas; each test leaves a screenshot in OUT_DIR.
import assert from "node:assert/strict";
import {createServer} from "node:http";
import {copyFileSync, mkdirSync, mkdtempSync, renameSync, rmSync} from "node:fs";
import {tmpdir} from "node:os";
import {basename, join} from "node:path";
import puppeteer from "puppeteer-core";
import {AnswerValidator} from "./openapi_schemas.mjs";
import {startHost} from "./plugin_host.mjs";

// answers: the plug-in's host answers file, when it has one.
const [pluginHost, library, out, answers] = process.argv.slice(2);
const hostAnswers = answers ? ["--host-answers", answers] : [];
mkdirSync(out, {recursive: true});
const kWait = {timeout: 30000};
let failures = 0;
const fail = message => { failures++; console.error("browser_test: FAILED: " + message); };
const passed = message => console.log("browser_test: " + message);

const profile = mkdtempSync(join(tmpdir(), "chromium-profile-"));
const browser = await puppeteer.launch({
  executablePath: process.env.KORVO_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  userDataDir: profile,
  // Nothing beyond loopback: this machine's network is closed, and the test
  // must not depend on any other.
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage"],
});

// Records every answer of the API a page receives, for the schema check.
function recordAnswers(page, host, into) {
  page.on("response", async response => {
    const url = new URL(response.url());
    if (url.origin !== new URL(host.url).origin) return;
    const path = url.pathname + url.search;
    if (path === "/" || path.startsWith("/docs") || path === "/openapi.json" || path.startsWith("/events") ||
        path === "/favicon.ico") return;
    let body = "";
    try { body = await response.text(); } catch { return; }
    into.push({method: response.request().method(), path, status: response.status(),
               contentType: response.headers()["content-type"], body});
  });
}

async function checkAnswers(host, answers, what) {
  const validator = new AnswerValidator(await (await fetch(host.url + "/openapi.json")).json());
  let checked = 0;
  for (const answer of answers) {
    if (answer.status === 204 && !answer.body) { checked++; continue; }
    for (const problem of validator.check(answer)) fail(`${what}: ${problem}`);
    checked++;
  }
  if (checked === 0) fail(`${what}: the page got no answer of the API`);
  else passed(`${what}: ${checked} answers the page got fit the document's schemas`);
}

async function livePage() {
  const host = await startHost(pluginHost, library, hostAnswers);
  const page = await browser.newPage();
  await page.setViewport({width: 1200, height: 640});
  const answers = [];
  recordAnswers(page, host, answers);
  // An error answer to the stream makes a browser give up on it.
  const streamRefusals = [];
  page.on("response", response => {
    if (new URL(response.url()).pathname === "/events" && response.status() !== 200) {
      streamRefusals.push(response.status());
    }
  });
  let restarted = null;
  try {
    const missing = [];
    page.on("response", response => { if (response.status() === 404) missing.push(response.url()); });
    await page.goto(host.url + "/", {waitUntil: "load"});
    await page.waitForFunction(() => document.getElementById("status").textContent === "live", kWait);

    // Nothing written yet: the page says how to write, in the API's names.
    await page.waitForFunction(() => !document.getElementById("empty").hidden, kWait);
    const named = await page.evaluate(() => ({
      hint: document.getElementById("empty").textContent.replace(/\s+/g, " "),
      head: [...document.querySelectorAll("#head th")].map(th => th.textContent),
      fields: [...document.querySelectorAll("#fields label")].map(label => label.firstChild.textContent),
    }));
    if (!named.hint.includes("POST /qem-quorvex-zv/v1/ui-states/{feature}")) fail("the empty hint says " + named.hint);
    const expectedNames = "feature,state,updatedBy,timestamp,data";
    if (named.head.join() !== expectedNames || named.fields.join() !== expectedNames) {
      fail(`the table's columns are ${named.head} and the form's fields ${named.fields}, not ${expectedNames}`);
    } else {
      passed("live page: an empty table says how to write; columns and fields are named as the API names them");
    }

    // Written through the form: the row comes from the event stream.
    await page.type("input[name=feature]", "voice");
    await page.type("input[name=state]", "muted");
    await page.type("input[name=updatedBy]", "browser");
    await page.type("input[name=timestamp]", "1765400000000");
    await page.click("button[type=submit]");
    await page.waitForFunction(() => {
      const row = document.querySelector('tr[data-key="voice"]');
      return row && row.cells[1].textContent === "muted" && row.cells[2].textContent === "browser";
    }, kWait);
    passed("live page: a state written through the form appeared as a row");

    // Written by another client: the row changes.
    for (const [feature, state] of [["voice", "unmuted"], ["overlay", "shown"], ["chat", "typing"]]) {
      const answer = await fetch(`${host.url}/qem-quorvex-zv/v1/ui-states/${feature}`, {
        method: "POST", headers: {"Content-Type": "application/json"},
        body: JSON.stringify({state, updatedBy: "curl", data: {since: 3}})});
      if (answer.status !== 204) fail(`a write from outside answered ${answer.status}`);
    }
    await page.waitForFunction(() => {
      const cell = key => document.querySelector(`tr[data-key="${key}"]`)?.cells[1].textContent;
      return cell("voice") === "unmuted" && cell("overlay") === "shown" && cell("chat") === "typing";
    }, kWait);
    passed("live page: writes from another client changed the rows");
    const order = await page.evaluate(() => [...document.querySelectorAll("#rows tr")].map(row => row.dataset.key));
    if (order.join() !== "chat,overlay,voice") fail("the rows are in the order " + order);
    else passed("live page: the rows are in the order of their keys, as a reload lists them");
    await page.screenshot({path: join(out, "live-page.png")});

    // Values longer than any column: at each width nothing scrolls sideways,
    // and a cell cut short holds its whole value in its title.
    const longKey = "a-feature-with-a-name-far-longer-than-any-column-is-wide-" + "x".repeat(40);
    const longData = {notes: "word ".repeat(150), list: Array.from({length: 60}, (_, i) => i)};
    await fetch(`${host.url}/qem-quorvex-zv/v1/ui-states/${longKey}`, {method: "POST",
      headers: {"Content-Type": "application/json"},
      body: JSON.stringify({state: "a-state-without-any-space-" + "y".repeat(60), updatedBy: "curl", data: longData})});
    await page.waitForFunction(key => document.querySelector(`tr[data-key="${key}"]`), kWait, longKey);
    for (const width of [360, 768, 1280, 1920]) {
      await page.setViewport({width, height: 800});
      const problems = await page.evaluate(() => {
        const found = [];
        const root = document.documentElement;
        if (root.scrollWidth > root.clientWidth) found.push(`the page is ${root.scrollWidth} px wide`);
        for (const element of document.querySelectorAll("header > *, th, td, label, #empty, button")) {
          if (element.scrollWidth > element.clientWidth + 1) {
            found.push(`${element.tagName} "${element.textContent.slice(0, 40)}" overflows its width`);
          }
        }
        for (const cell of document.querySelectorAll("td")) {
          const shown = cell.firstChild;
          if (shown.scrollHeight > shown.clientHeight + 1 && cell.title !== shown.textContent) {
            found.push(`the cell "${shown.textContent.slice(0, 40)}" is cut off without its value on hover`);
          }
        }
        return found;
      });
      for (const problem of problems) fail(`live page at ${width} px: ${problem}`);
      if (problems.length === 0) passed(`live page at ${width} px: no sideways scroll, no text cut off`);
      await page.screenshot({path: join(out, `live-page-${width}.png`)});
    }
    await page.setViewport({width: 1200, height: 640});
    const icon = await page.evaluate(async () => {
      const answer = await fetch(document.querySelector("link[rel=icon]").href);
      return `${answer.status} ${answer.headers.get("Content-Type")}`;
    });
    if (icon !== "200 image/svg+xml") fail("the page's icon answered " + icon);

    // Thousands of features, written as fast as the host takes them: every
    // one arrives, and the page draws them in frames, not per event.
    const kFeatures = 2000;
    const began = Date.now();
    for (let start = 0; start < kFeatures; start += 16) {
      await Promise.all(Array.from({length: Math.min(16, kFeatures - start)}, (_, i) =>
        fetch(`${host.url}/qem-quorvex-zv/v1/ui-states/load-${start + i}`, {method: "POST",
          headers: {"Content-Type": "application/json"},
          body: JSON.stringify({state: "s" + (start + i), updatedBy: "load"})})));
    }
    await page.waitForFunction(count => document.querySelectorAll("#rows tr").length === count &&
                                        document.querySelector('tr[data-key="load-1999"]')?.cells[1].textContent === "s1999",
                               {...kWait, polling: 250}, kFeatures + 4);
    console.log(`browser_test: (the writes and their drawing took ${Date.now() - began} ms)`);
    passed(`live page: ${kFeatures} more features written at once all arrived`);
    const keys = await page.evaluate(() => [...document.querySelectorAll("#rows tr")].map(row => row.dataset.key));
    const sorted = [...keys].sort();
    if (keys.some((key, i) => key !== sorted[i])) fail("rows that arrived at once are not in the order of their keys");
    if (missing.length > 0) fail("the live page got 404 for " + missing.join(", "));
    else passed("live page: none of its requests got a 404");

    // The host goes away: the page says so, and the host stops at once
    // even with the page's stream and kept connections open.
    const stopping = performance.now();
    await host.stop();
    console.log(`browser_test: (the host stopped in ${Math.round(performance.now() - stopping)} ms ` +
                "with the page open)");
    await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("disconnected"), kWait);
    passed("live page: a stopped host shows as disconnected");
    await page.screenshot({path: join(out, "live-page-disconnected.png")});
    if (streamRefusals.length > 0) fail("while the host stopped, the page's stream was answered " + streamRefusals);
    else passed("live page: no stream request of the page got an error answer while the host stopped");

    // Meanwhile something on the port answers the stream with an error, as
    // a host that is not ready would: a browser closes its EventSource for
    // good on that, and the page has to open another itself.
    const port = Number(new URL(host.url).port);
    const standIn = createServer((request, response) => {
      response.writeHead(503, {"Content-Type": "application/json"});
      response.end('{"message":"not ready"}');
    });
    await new Promise((resolve, reject) => {
      standIn.once("error", reject);
      standIn.listen(port, "127.0.0.1", resolve);
    });
    try {
      await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("disconnected"),
                                 kWait);
      for (let waited = 0; streamRefusals.length === 0; waited += 50) {
        if (waited > kWait.timeout) throw new Error("the page never asked the stand-in for its stream");
        await new Promise(resolve => setTimeout(resolve, 50));
      }
    } finally {
      standIn.closeAllConnections();
      await new Promise(resolve => standIn.close(resolve));
    }

    // Started again on the same port: the page finds it by itself, re-reads
    // its (empty) state, and shows a write made after the restart.
    restarted = await startHost(pluginHost, library, hostAnswers, port);
    await page.waitForFunction(() => document.getElementById("status").textContent === "live" &&
                                     document.querySelectorAll("#rows tr").length === 0, kWait);
    passed("live page: the host started again on its port; the page is live again and shows its state");
    const written = await fetch(`${restarted.url}/qem-quorvex-zv/v1/ui-states/after-restart`, {method: "POST",
      headers: {"Content-Type": "application/json"}, body: JSON.stringify({state: "back", updatedBy: "curl"})});
    if (written.status !== 204) fail(`the write after the restart answered ${written.status}`);
    await page.waitForFunction(() =>
      document.querySelector('tr[data-key="after-restart"]')?.cells[1].textContent === "back", kWait);
    passed("live page: a write after the restart appeared without a reload");
    await page.screenshot({path: join(out, "live-page-restarted.png")});
  } catch (error) {
    fail("live page: " + error.message);
    await page.screenshot({path: join(out, "live-page-failure.png")}).catch(() => {});
  } finally {
    await page.close();
    const again = restarted ?? await startHost(pluginHost, library, hostAnswers);
    await checkAnswers(again, answers, "live page");
    await again.stop();
    await host.stop();
  }
}

async function reference() {
  const host = await startHost(pluginHost, library, hostAnswers);
  const page = await browser.newPage();
  await page.setViewport({width: 1200, height: 900});
  const answers = [];
  recordAnswers(page, host, answers);
  try {
    await fetch(`${host.url}/qem-quorvex-zv/v1/ui-states/voice`, {method: "POST",
      headers: {"Content-Type": "application/json"}, body: JSON.stringify({state: "muted", updatedBy: "reference"})});
    // The first load of a fresh host: Swagger UI's files are compressed on
    // it. Its time is printed, not judged.
    let bundle = "";
    page.on("response", response => {
      if (response.url().endsWith("/swagger-ui-bundle.js")) {
        bundle = `${response.status()} ${response.headers()["content-encoding"] ?? "identity"}`;
      }
    });
    const loading = performance.now();
    await page.goto(host.url + "/docs", {waitUntil: "load"});
    const operation = "[id$='-GetQemQuorvexZvV1UiStates']";
    await page.waitForSelector(operation, kWait);
    console.log(`browser_test: (/docs showed its operations ${Math.round(performance.now() - loading)} ms after ` +
                `its first load began; the bundle came ${bundle})`);
    // Each operation once (Swagger UI repeats one under each of its tags),
    // summed up by its description, and only the schemas in use.
    const api = await (await fetch(host.url + "/openapi.json")).json();
    const shown = await page.evaluate(selector => ({
      operations: [...document.querySelectorAll(".opblock")].map(block => block.id.replace(/^operations-.*?-(?=[^-]+$)/, "")),
      summary: document.querySelector(`${selector} .opblock-summary-description`)?.textContent,
      schemas: [...document.querySelectorAll(".models article[data-json-schema-level='0']")]
        .map(schema => schema.querySelector(".json-schema-2020-12__title")?.textContent),
    }), operation);
    const operationIds = Object.values(api.paths).flatMap(item => Object.values(item).map(o => o.operationId));
    assert.deepEqual([...shown.operations].sort(), [...operationIds].sort());
    assert.equal(shown.summary, api.paths["/qem-quorvex-zv/v1/ui-states"].get.summary);
    assert.deepEqual([...shown.schemas].sort(), Object.keys(api.components.schemas).sort());
    passed(`reference: ${shown.operations.length} operations, each once, and the ${shown.schemas.length} schemas in use`);
    await page.click(`${operation} .opblock-summary-control`);
    await page.waitForSelector(`${operation} .try-out__btn`, kWait);
    await page.click(`${operation} .try-out__btn`);
    await page.waitForSelector(`${operation} .execute`, kWait);
    await page.click(`${operation} .execute`);
    await page.waitForFunction(selector => {
      const status = document.querySelector(`${selector} .live-responses-table .response .response-col_status`);
      const body = document.querySelector(`${selector} .live-responses-table .response-col_description pre`);
      return status && status.textContent.trim() === "200" && body && body.textContent.includes("reference");
    }, kWait, operation);
    passed("reference: the list operation ran through Try it out and answered 200");
    await page.screenshot({path: join(out, "api-reference.png")});
  } catch (error) {
    fail("reference: " + error.message);
    await page.screenshot({path: join(out, "api-reference-failure.png"), fullPage: true}).catch(() => {});
  } finally {
    await checkAnswers(host, answers, "reference");
    await page.close();
    await host.stop();
  }
}

async function foreignOrigin() {
  const host = await startHost(pluginHost, library, hostAnswers);
  // A page of another origin (another port on loopback) that tries to read
  // and to write the state.
  const foreign = createServer((request, response) => {
    response.writeHead(200, {"Content-Type": "text/html"});
    response.end("<!doctype html><title>elsewhere</title><p>elsewhere</p>");
  });
  await new Promise(resolve => foreign.listen(0, "127.0.0.1", resolve));
  const page = await browser.newPage();
  try {
    await fetch(`${host.url}/qem-quorvex-zv/v1/ui-states/voice`, {method: "POST",
      headers: {"Content-Type": "application/json"}, body: JSON.stringify({state: "secret", updatedBy: "owner"})});
    await page.goto(`http://127.0.0.1:${foreign.address().port}/`, {waitUntil: "load"});
    const outcome = await page.evaluate(async api => {
      const tries = {};
      try {
        const answer = await fetch(api + "/qem-quorvex-zv/v1/ui-states");
        tries.read = "read " + answer.status + " " + (await answer.text());
      } catch (error) {
        tries.read = "blocked";
      }
      try {
        // A form-like write needs no preflight: only the host can refuse it.
        await fetch(api + "/qem-quorvex-zv/v1/ui-states/voice", {method: "POST", mode: "no-cors",
          headers: {"Content-Type": "text/plain"}, body: '{"state":"stolen","updatedBy":"page"}'});
        tries.write = "sent";
      } catch (error) {
        tries.write = "blocked";
      }
      return tries;
    }, host.url);
    if (outcome.read !== "blocked") fail("a page of another origin read the state: " + outcome.read);
    const stored = await (await fetch(`${host.url}/qem-quorvex-zv/v1/ui-states/voice`)).json();
    if (stored.state !== "secret") fail("a page of another origin changed the state to " + stored.state);
    if (outcome.read === "blocked" && stored.state === "secret") {
      passed("a page of another origin could neither read nor change the state");
    }
  } catch (error) {
    fail("foreign origin: " + error.message);
  } finally {
    await page.close();
    foreign.close();
    await host.stop();
  }
}

// The library replaced under a page open on plugin-host --watch. The new
// build starts empty, so the row written before the reload goes away only
// if the page read the state again.
async function watchedPage() {
  const folder = mkdtempSync(join(tmpdir(), "plugin-host-watched-"));
  const watched = join(folder, basename(library));
  copyFileSync(library, watched);
  const host = await startHost(pluginHost, watched, [...hostAnswers, "--watch"]);
  const page = await browser.newPage();
  await page.setViewport({width: 1200, height: 640});
  let streams = 0;
  page.on("request", request => { if (new URL(request.url()).pathname === "/events") streams++; });
  const write = (key, state) => fetch(`${host.url}/qem-quorvex-zv/v1/ui-states/${key}`, {method: "POST",
    headers: {"Content-Type": "application/json"}, body: JSON.stringify({state, updatedBy: "watch"})});
  try {
    await page.goto(host.url + "/", {waitUntil: "load"});
    await page.waitForFunction(() => document.getElementById("status").textContent === "live", kWait);
    if ((await write("before-reload", "old")).status !== 204) fail("watch: the write before the reload failed");
    await page.waitForFunction(() => document.querySelector('tr[data-key="before-reload"]'), kWait);

    // Written aside and renamed into place, as a linker does.
    copyFileSync(library, join(folder, "incoming"));
    renameSync(join(folder, "incoming"), watched);
    await page.waitForFunction(() => document.querySelectorAll("#rows tr").length === 0, kWait);
    if ((await write("after-reload", "new")).status !== 204) fail("watch: the write after the reload failed");
    await page.waitForFunction(() =>
      document.querySelector('tr[data-key="after-reload"]')?.cells[1].textContent === "new", kWait);
    const status = await page.$eval("#status", element => element.textContent);
    if (status !== "live") fail(`watch: the page says "${status}" after the reload`);
    if (streams !== 1) fail(`watch: the page opened its stream ${streams} times, not once`);
    else passed("live page: after the library was replaced the page showed the new build's state on its one stream");
    await page.screenshot({path: join(out, "live-page-reloaded.png")});
  } catch (error) {
    fail("watch: " + error.message + "\n" + host.output());
    await page.screenshot({path: join(out, "live-page-reload-failure.png")}).catch(() => {});
  } finally {
    await page.close();
    await host.stop();
    rmSync(folder, {recursive: true, force: true});
  }
}

try {
  await reference();
  await livePage();
  await watchedPage();
  await foreignOrigin();
} finally {
  await browser.close();
  rmSync(profile, {recursive: true, force: true});
}
console.log(failures === 0 ? "browser_test: all passed" : `browser_test: ${failures} failure(s)`);
process.exit(failures === 0 ? 0 : 1);
