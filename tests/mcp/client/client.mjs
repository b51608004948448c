// Drives the MCP server under test with the official client. Prints one JSON
// object on stdout. Usage: node client.mjs session|nokey|flood
// Environment: SAYLOOM_MCP_URL (the server), SAYLOOM_MCP_KEY (the access key).
import http from "node:http";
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

const modes = { session, nokey, flood };
const run = modes[process.argv[2]];
if (!run) {
  console.error("usage: node client.mjs session|nokey|flood");
  process.exit(2);
}
run().then(
  (result) => { console.log(JSON.stringify(result)); process.exit(0); },
  (error) => { console.log(JSON.stringify({ failed: String(error?.stack ?? error) })); process.exit(1); },
);
