// The editor side of the end-to-end test: the published ACP client library
// starts the adapter given as the first argument, speaks the protocol
// version given as the second to it over pipes, and prints the initialize
// result as one JSON line, then "exit <status>" once the adapter has ended
// after the end of its input.
import { spawn } from "node:child_process";
import { Readable, Writable } from "node:stream";

const [program, version] = process.argv.slice(2);
const acp = version === "2"
  ? await import("@agentclientprotocol/sdk/experimental/v2")
  : await import("@agentclientprotocol/sdk");

const child = spawn(program, [], { stdio: ["pipe", "pipe", "inherit"] });
const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
const stream = acp.ndJsonStream(Writable.toWeb(child.stdin), Readable.toWeb(child.stdout));
const params = version === "2"
  ? { protocolVersion: 2, info: { name: "veltra-e2e", version: "1" }, capabilities: {} }
  : { protocolVersion: 1, clientCapabilities: {} };
try {
  const result = await acp.client({ name: "veltra-e2e" }).connectWith(stream, (ctx) =>
    ctx.request(acp.methods.agent.initialize, params));
  console.log(JSON.stringify(result));
} catch (err) {
  console.log("error " + (err && err.message ? err.message : String(err)));
}
child.stdin.end();
console.log("exit " + (await exited));
