// Drives the MCP server under test with the official client. Prints one JSON
// object on stdout. Usage: node client.mjs session|nokey|flood|held|agent
// Environment: SAYLOOM_MCP_URL (the server), SAYLOOM_MCP_KEY (the access key),
// SAYLOOM_MCP_STEPS (agent: a folder for the handshake with the test).
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const url = new URL(process.env.SAYLOOM_MCP_URL);
const key = process.env.SAYLOOM_MCP_KEY ?? "";

async function connect(withKey) {
  const headers = withKey ? { Authorization: `Bearer ${key}` } : {};
  const transport = new StreamableHTTPClientTransport(url, { requestInit: { headers } });
  const client = new Client({ name: "sayloom-test", version: "1.0.0" });
  await client.connect(transport);
  return client;
}

async function session() {
  const client = await connect(true);
  const tools = (await client.listTools()).tools.map((t) => t.name);
  const insert = await client.callTool({ name: "insert_text", arguments: { text: "hello" } });
  const foo = await client.callTool({ name: "foo", arguments: {} });
  const server = client.getServerVersion();
  await client.close();
  return { tools, insert, foo, server };
}

async function nokey() {
  try {
    await connect(false);
    return { connected: true };
  } catch (error) {
    return { connected: false, code: error?.code ?? null, error: String(error?.message ?? error) };
  }
}

// 100 POSTs of 200 KiB with a wrong key: each must get its 401, never a reset.
async function flood() {
  const body = Buffer.alloc(200 * 1024, 0x61);
  const statuses = {};
  const errors = [];
  for (let i = 0; i < 100; i++) {
    await new Promise((resolve) => {
      const request = http.request(
        url,
        {
          method: "POST",
          headers: { Authorization: "Bearer sl_wrong", "Content-Type": "application/json", "Content-Length": body.length },
        },
        (response) => {
          statuses[response.statusCode] = (statuses[response.statusCode] ?? 0) + 1;
          response.resume();
          response.on("end", resolve);
          response.on("error", (e) => { errors.push(e.code ?? String(e)); resolve(); });
        },
      );
      request.on("error", (e) => { errors.push(e.code ?? String(e)); resolve(); });
      request.end(body);
    });
  }
  return { statuses, errors };
}

// 300 requests with a wrong key, each announcing a 1,000,000-byte body and
// sending none of it: each must still get its 401, and a client with the key
// must keep working while they are open.
async function held() {
  const statuses = {};
  const errors = [];
  const waits = [];
  const requests = [];
  await Promise.all(Array.from({ length: 300 }, () => new Promise((resolve) => {
    let sentAt = 0;
    let answered = false;
    const request = http.request(
      url,
      {
        method: "POST",
        agent: false,
        headers: { Authorization: "Bearer sl_wrong", "Content-Type": "application/json", "Content-Length": 1000000 },
      },
      (response) => {
        answered = true;
        waits.push(performance.now() - sentAt);
        statuses[response.statusCode] = (statuses[response.statusCode] ?? 0) + 1;
        response.resume();
        resolve();
      },
    );
    // Once answered, the server closing the unfinished upload is expected.
    request.on("error", (e) => { if (!answered) { errors.push(e.code ?? String(e)); resolve(); } });
    request.flushHeaders();
    sentAt = performance.now();
    requests.push(request);
  })));
  const client = await connect(true);
  const tools = (await client.listTools()).tools.length;
  await client.close();
  for (const request of requests) request.destroy();
  return { statuses, errors, tools, slowestMs: Math.round(Math.max(0, ...waits)) };
}

// Writes `name` into the steps folder, then waits up to 60 s for `reply` there.
async function step(name, reply) {
  const dir = process.env.SAYLOOM_MCP_STEPS;
  fs.writeFileSync(path.join(dir, name), "");
  for (let i = 0; i < 600 && !fs.existsSync(path.join(dir, reply)); i++) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// An assistant's session: the review, typing while control is off and then
// on (the test switches it between the two calls), and a wait for the next
// dictation with a request timeout longer than the wait.
async function agent() {
  const client = await connect(true);
  const review = await client.callTool({ name: "get_nightly_review", arguments: {} });
  const refused = await client.callTool({ name: "insert_text", arguments: { text: "你好" } });
  await step("refused", "allowed");
  const inserted = await client.callTool({ name: "insert_text", arguments: { text: "你好" } });
  const waited = await client.callTool(
    { name: "wait_for_dictation", arguments: { timeout_seconds: 60 } },
    undefined,
    { timeout: 120000 },
  );
  await client.close();
  return { review, refused, inserted, waited };
}

const modes = { session, nokey, flood, held, agent };
const run = modes[process.argv[2]];
if (!run) {
  console.error("usage: node client.mjs session|nokey|flood|held|agent");
  process.exit(2);
}
run().then(
  (result) => { console.log(JSON.stringify(result)); process.exit(0); },
  (error) => { console.log(JSON.stringify({ failed: String(error?.stack ?? error) })); process.exit(1); },
);
