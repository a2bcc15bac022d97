// The OpenAPI document plugin-host generates for a plug-in, checked with
// real tools: `plugin-host --openapi FILE` writes the document that
// /openapi.json serves; Redocly's linter finds no error in it (an unused
// schema or an example that does not fit its schema among them); each
// operation is listed once, under the plug-in's name, with the function's
// description and help; every example fits its schema and, sent to the host,
// gets an answer the document allows; a table pins what it says of the
// plug-ins we know; and every answer the host gives - a table of requests
// made here and, when given, the answers the development host's own test
// recorded - fits the schema the document gives for it.
//
//   node tests/web/api_test.mjs PLUGIN_HOST LIBRARY [--answers DIR] [--out DIR]
import {spawn, spawnSync} from "node:child_process";
import {mkdtempSync, readFileSync, writeFileSync, existsSync} from "node:fs";
import {tmpdir} from "node:os";
import {join, dirname} from "node:path";
import {fileURLToPath} from "node:url";
import assert from "node:assert/strict";
import {AnswerValidator} from "./openapi_schemas.mjs";
import {startHost} from "./plugin_host.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const [pluginHost, library, ...rest] = process.argv.slice(2);
const option = name => { const i = rest.indexOf(name); return i >= 0 ? rest[i + 1] : null; };
const out = option("--out") ?? mkdtempSync(join(tmpdir(), "api-test-"));
// The plug-in's host answers file, when it has one.
const answers = option("--host-answers");
let failures = 0;
const fail = message => { failures++; console.error("api_test: FAILED: " + message); };

const host = await startHost(pluginHost, library, answers ? ["--host-answers", answers] : []);
try {
  const document = await (await fetch(host.url + "/openapi.json")).json();
  const documentPath = join(out, "openapi." + document.info.title + ".json");
  writeFileSync(documentPath, JSON.stringify(document, null, 1));

  // 0. The same document written without serving, as an author's CI would.
  const written = join(out, "openapi." + document.info.title + ".written.json");
  const offline = spawnSync(pluginHost, ["--plugin", library, "--openapi", written], {encoding: "utf8"});
  if (offline.status !== 0) {
    fail(`plugin-host --openapi ended with ${offline.status}: ${offline.stderr}`);
  } else {
    try {
      assert.deepEqual(JSON.parse(readFileSync(written, "utf8")), document);
      console.log(`api_test: ${document.info.title}: plugin-host --openapi writes the document /openapi.json serves`);
    } catch (error) {
      fail(`plugin-host --openapi wrote another document than /openapi.json serves: ${error.message}`);
    }
  }

  // 1. The linter, with the repository's rules (redocly.yaml).
  const lint = spawnSync(join(root, "node_modules", ".bin", "redocly"),
                         ["lint", "--config", join(root, "redocly.yaml"), "--format", "summary", documentPath],
                         {encoding: "utf8"});
  if (lint.status !== 0) fail("redocly lint:\n" + lint.stdout + lint.stderr);
  else console.log(`api_test: ${document.info.title}: redocly lint found no error`);

  // 2. What the document says, pinned for the plug-ins we know.
  const schemas = document.components.schemas;
  const op = (path, method) => document.paths[path]?.[method];
  const pins = {
    "vbp-be-qem-quorvex-zv": () => {
      // A body may lack any member: nothing is required.
      assert.deepEqual(schemas.QuorvexZVNotification, {
        type: "object",
        properties: {state: {type: "string"}, updatedBy: {type: "string"},
                     timestamp: {type: "integer", format: "int64"}, data: {}}});
      assert.deepEqual(Object.keys(schemas),
                       ["PluginServiceProxyResponse", "PluginWldsEvent", "PluginResourceEventType", "BindingCallbackEvent",
                        "QuorvexZVNotification", "PluginResourceEvent", "Message", "Resync"]);
      const list = op("/qem-quorvex-zv/v1/ui-states", "get");
      assert.equal(list.operationId, "GetQemQuorvexZvV1UiStates");
      assert.deepEqual(list.responses["200"].content["application/json"].schema,
                       {type: "object", additionalProperties: {$ref: "#/components/schemas/QuorvexZVNotification"}});
      const read = op("/qem-quorvex-zv/v1/ui-states/{feature}", "get");
      assert.deepEqual(read.parameters,
                       [{name: "feature", in: "path", required: true, schema: {type: "string"}, example: "example-feature"}]);
      assert.deepEqual(read.responses["200"].content["application/json"].schema,
                       {$ref: "#/components/schemas/QuorvexZVNotification"});
      const write = op("/qem-quorvex-zv/v1/ui-states/{feature}", "post");
      assert.deepEqual(Object.keys(write.requestBody.content),
                       ["application/json", "application/x-yaml", "application/x-msgpack"]);
      assert.equal(write.requestBody.required, true);
      assert.match(write.description, /state and updatedBy must be given and not empty/);
      assert.deepEqual(write.requestBody.content["application/json"].example,
                       {state: "example-state", updatedBy: "example-updatedBy", timestamp: 1767225600000, data: {}});
      assert.deepEqual(Object.keys(write.responses), ["204", "400", "403", "404", "413", "414", "500", "default"]);
      assert.equal(Object.keys(document.paths).filter(p => p.startsWith("/qem-quorvex-zv")).length, 2);
    },
    "vbp-be-quick-replies": () => {
      assert.deepEqual(schemas.QuickReplyTone.enum, ["Formal", "Friendly", "Neutral"]);
      assert.deepEqual(schemas.QuickReply.properties.tags, {type: "array", items: {type: "string"}});
      assert.deepEqual(schemas.QuickReply.properties.tone, {$ref: "#/components/schemas/QuickReplyTone"});
      const list = op("/quick-replies/v1/replies", "get");
      assert.deepEqual(list.parameters.map(p => [p.name, p.in, p.required]), [["tone", "query", false], ["tag", "query", false]]);
      assert.match(list.description, /tone=Friendly/);
      const add = op("/quick-replies/v1/replies", "post");
      assert.deepEqual(add.parameters.map(p => [p.name, p.in, p.required]), [["X-Korvo-User", "header", true]]);
      assert.deepEqual(add.responses["200"].content["application/json"].schema, {$ref: "#/components/schemas/QuickReply"});
      assert.ok(op("/quick-replies/v1/replies/{id}", "delete").responses["204"]);
    },
  };
  // Whatever the plug-in, every function of its description is an
  // operation, listed once (Swagger UI lists an operation under each of its
  // tags) under the plug-in's name, summed up by its description and
  // described by its help text.
  const help = await (await fetch(host.url + "/help")).json();
  const operations = Object.values(document.paths).flatMap(item => Object.values(item));
  const byId = new Map(operations.map(o => [o.operationId, o]));
  for (const f of help.functions) {
    const operation = byId.get(f.name);
    if (!operation) { fail(`function ${f.name} is no operation`); continue; }
    if (JSON.stringify(operation.tags) !== JSON.stringify([document.info.title])) {
      fail(`${f.name} is listed under ${JSON.stringify(operation.tags)}, not under the plug-in's name alone`);
    }
    if (operation.summary !== (f.description || undefined)) fail(`${f.name}: summary ${operation.summary}`);
    if (operation.description !== (f.help || undefined)) fail(`${f.name}: description ${operation.description}`);
  }
  if (byId.size !== operations.length) fail("an operationId is given twice");
  // The records mark no field required: no schema of theirs says otherwise.
  for (const type of help.types) {
    const schema = document.components.schemas[type.name.replace(/[^A-Za-z0-9._-]/g, "_")];
    if (schema?.required) fail(`${type.name} requires ${schema.required}, which its record does not`);
  }
  try {
    pins[document.info.title]?.();
    if (pins[document.info.title]) console.log(`api_test: ${document.info.title}: the pinned schemas hold`);
  } catch (error) {
    fail(`${document.info.title}: ${error.message}`);
  }

  // 3. Examples fit their schemas (Ajv, besides the linter), and answers
  // fit theirs.
  const validator = new AnswerValidator(document);
  let examples = 0;
  const walk = (node, where) => {
    if (node === null || typeof node !== "object") return;
    if ("example" in node && "schema" in node) {
      for (const problem of validator.validate(node.schema, node.example, `the example at ${where}`)) fail(problem);
      examples++;
    }
    for (const [key, child] of Object.entries(node)) walk(child, `${where}/${key}`);
  };
  walk(document.paths, "paths");
  console.log(`api_test: ${document.info.title}: ${examples} examples fit their schemas`);

  const answers = [];
  const call = async (method, path, body, headers = {}) => {
    const init = {method, headers: {...headers}};
    if (body !== undefined) { init.body = body; init.headers["Content-Type"] ??= "application/json"; }
    const answer = await fetch(host.url + path, init);
    answers.push({method, path, status: answer.status, contentType: answer.headers.get("content-type"),
                  body: await answer.text()});
  };
  // Every GET operation of the plug-in, its path parameters filled in, and
  // each once more with a value of the wrong kind for every query parameter.
  for (const [template, item] of Object.entries(document.paths)) {
    if (template === "/events" || !item.get) continue;
    const path = template.replace(/\{[^}]*\}/g, "x");
    await call("GET", path);
    for (const p of item.get.parameters ?? []) if (p.in === "query") await call("GET", `${path}?${p.name}=%7B%7D`);
    if (item.post) await call("POST", path, "{\"unfinished\":");
  }
  await call("DELETE", "/nothing/here");
  // Every operation of the plug-in called as its examples say; the answers
  // are checked below with the others.
  const examplesCalled = [];
  for (const [template, item] of Object.entries(document.paths)) {
    for (const [method, operation] of Object.entries(item)) {
      if (operation.tags.includes("plugin-host")) continue;
      let path = template;
      const query = [];
      const headers = {};
      for (const p of operation.parameters ?? []) {
        const value = String(p.example);
        if (p.in === "path") path = path.replace(`{${p.name}}`, encodeURIComponent(value));
        else if (p.in === "query") query.push(`${encodeURIComponent(p.name)}=${encodeURIComponent(value)}`);
        else if (p.in === "header") headers[p.name] = value;
      }
      if (query.length) path += "?" + query.join("&");
      const body = operation.requestBody?.content["application/json"].example;
      await call(method.toUpperCase(), path, body === undefined ? undefined : JSON.stringify(body), headers);
      examplesCalled.push(answers[answers.length - 1]);
    }
  }
  if (document.info.title === "vbp-be-qem-quorvex-zv") {
    // The write's example is one the host takes, and reads back as written.
    const example = op("/qem-quorvex-zv/v1/ui-states/{feature}", "post").requestBody.content["application/json"].example;
    const written = examplesCalled.find(a => a.method === "POST");
    if (written?.status !== 204) fail(`the write's example answered ${written?.status}: ${written?.body}`);
    const read = await (await fetch(host.url + "/qem-quorvex-zv/v1/ui-states/example-feature")).json();
    try { assert.deepEqual(read, example); } catch (error) { fail(`the example read back: ${error.message}`); }
    const voice = "/qem-quorvex-zv/v1/ui-states/voice";
    await call("POST", voice, JSON.stringify({state: "muted", updatedBy: "api_test", timestamp: 5}));
    await call("GET", voice);
    await call("GET", "/qem-quorvex-zv/v1/ui-states");
    await call("POST", voice, JSON.stringify({state: "", updatedBy: "x"}));
  }
  if (document.info.title === "vbp-be-quick-replies") {
    await call("POST", "/quick-replies/v1/replies", JSON.stringify({text: "hi", tone: "Formal", tags: ["a"]}),
               {"X-Korvo-User": "ada"});
    await call("GET", "/quick-replies/v1/replies?tone=Formal&tag=a");
    await call("GET", "/quick-replies/v1/replies/r1");
    await call("DELETE", "/quick-replies/v1/replies/r1", undefined, {"X-Korvo-User": "bob"});
    await call("DELETE", "/quick-replies/v1/replies/r1", undefined, {"X-Korvo-User": "ada"});
  }
  const recorded = option("--answers");
  if (recorded && existsSync(join(recorded, "answers.json"))) {
    answers.push(...JSON.parse(readFileSync(join(recorded, "answers.json"), "utf8")));
  } else if (recorded) {
    fail(`no answers recorded in ${recorded} (run plugin_host_test first)`);
  }
  let checked = 0;
  for (const answer of answers) {
    if (!answer.body && answer.status === 204) { checked++; continue; }
    for (const problem of validator.check(answer)) fail(problem);
    checked++;
  }
  console.log(`api_test: ${document.info.title}: ${checked} answers checked against the document's schemas`);
} finally {
  await host.stop();
}
process.exit(failures === 0 ? 0 : 1);
