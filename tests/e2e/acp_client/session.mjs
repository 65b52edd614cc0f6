// The editor side of the session end-to-end test: the published ACP client
// library starts the adapter given as the first argument and, in the
// working directory given as the second, opens a session, prompts it and
// prints one JSON line per step, then "exit <status>" once the adapter has
// ended after the end of its input. With "new-only" as the third argument
// it stops after session/new; with "load" and a session id it loads that
// session and prints the replayed texts ("load"); with "v2" it speaks
// version 2 and sends one keyed prompt three times ("keyed": the message
// ids of the answers and the state updates seen); with "reattach" another
// client takes the new session's attachment over and lets it go, which ends
// the adapter's stream while the session is idle, and a prompt then runs on
// a fresh attachment ("reattached"); with "config" it chooses the model
// "work/m1" and then one that is not offered ("config": the order of the
// update and the answer, the model chosen, and the refusal).
//
// Version 2 across a restart, one process each: "v2-key" sends one prompt
// under the key "K" and waits for its turn to end ("v2-key": the session
// and the message id); "v2-replay" with a session id resumes it with a
// replay from the start and sends that prompt again ("v2-replay": the
// message ids of the replayed user messages, the retry's message id and the
// state updates); "v2-hold" sends the keyed prompt "first" and ends while
// its turn still runs ("v2-hold"); "v2-inherit" with a session id resumes
// it without replay, sends the prompt "next", then the key "K" again, reads
// the daemon's count of inputs, lets the held turn go and waits for "next"
// to run ("v2-inherit").
//
//   new       the session/new result or error
//   prompt    a prompt's stop reason and the text of the updates before it
//   cancel    the stop reason of a prompt cancelled while its turn runs
//   busy      the error of a prompt sent while another one runs
//   second    the id of a second session (left open for the end of input)
//   close     the session/close result of the first session
import { spawn } from "node:child_process";
import { PassThrough, Readable, Writable } from "node:stream";
import * as v1 from "@agentclientprotocol/sdk";
import * as v2 from "@agentclientprotocol/sdk/experimental/v2";

const [program, cwd, mode, loadID] = process.argv.slice(2);
const version2 = (mode ?? "").startsWith("v2");
const acp = version2 ? v2 : v1;
const child = spawn(program, [], { stdio: ["pipe", "pipe", mode === "reattach" ? "pipe" : "inherit"] });
// The adapter's diagnostics, watched in "reattach" mode.
let diagnostics = "";
if (child.stderr) {
  child.stderr.on("data", (d) => { diagnostics += d; process.stderr.write(d); });
}
const until = async (done) => {
  for (let i = 0; i < 1500 && !done(); i++) await new Promise((r) => setTimeout(r, 20));
};
const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
// The library reads the adapter's output through a pass-through, so that the
// adapter's own output stays open, and is drained, after the library is
// done: updates the adapter sends late (a session's commands read in the
// background) must not meet a closed pipe before its input ends.
const output = new PassThrough();
child.stdout.pipe(output);
const stream = acp.ndJsonStream(Writable.toWeb(child.stdin), Readable.toWeb(output));
const print = (step, value) => console.log(JSON.stringify({ step, ...value }));
const failure = (err) => ({ error: { code: err.code, message: err.message, data: err.data } });

const texts = [];
const states = [];
const replayedUsers = [];
const app = acp.client({ name: "veltra-e2e" }).onNotification(
  acp.methods.client.session.update,
  (c) => {
    const u = c.params.update;
    if (u.sessionUpdate === "agent_message_chunk") texts.push(u.content.text);
    if (u.sessionUpdate === "user_message_chunk") {
      texts.push("user: " + u.content.text);
      replayedUsers.push(u.messageId);
    }
    if (u.sessionUpdate === "state_update") states.push(u.state + " " + (u.stopReason ?? ""));
    if (u.sessionUpdate === "config_option_update") {
      const model = u.configOptions.find((o) => o.id === "model");
      states.push("update " + (model ? model.currentValue : ""));
    }
  });

try {
  await app.connectWith(stream, async (ctx) => {
    const m = acp.methods.agent.session;
    if (version2 && mode !== "v2") {
      await ctx.request(acp.methods.agent.initialize,
        { protocolVersion: 2, info: { name: "veltra-e2e", version: "1" }, capabilities: {} });
      const keyed = (sessionId, text) => ctx.request(m.prompt,
        { sessionId, idempotencyKey: "K", prompt: [{ type: "text", text }] });
      const idle = (n) => until(() => states.filter((s) => s.startsWith("idle")).length >= n);
      // An answer waited for at most 30 seconds; else the fallback.
      const within = (p, fallback) => {
        let timer;
        const late = new Promise((r) => { timer = setTimeout(() => r(fallback), 30000); });
        return Promise.race([p, late]).finally(() => clearTimeout(timer));
      };
      if (mode === "v2-key" || mode === "v2-hold") {
        const { sessionId } = await ctx.request(m.new, { cwd, mcpServers: [] });
        const { messageId } = await keyed(sessionId, mode === "v2-key" ? "once" : "first");
        if (mode === "v2-key") await idle(1);
        print(mode, { sessionId, messageId, states, texts });
        return;
      }
      const sessionId = loadID;
      if (mode === "v2-replay") {
        await ctx.request(m.resume, { sessionId, cwd, mcpServers: [], replayFrom: { type: "start" } });
        const users = replayedUsers.splice(0);
        const replayed = texts.splice(0);
        states.splice(0);
        const { messageId } = await within(keyed(sessionId, "once"), { messageId: null });
        print(mode, { users, replayed, messageId, states, texts });
        return;
      }
      // v2-inherit: the turn of the earlier process still runs.
      await ctx.request(m.resume, { sessionId, cwd, mcpServers: [] });
      let nextAnswered = false;
      const next = ctx.request(m.prompt, { sessionId, prompt: [{ type: "text", text: "next" }] })
        .then((r) => { nextAnswered = true; return r; },
          (err) => { nextAnswered = true; return { messageId: failure(err) }; });
      const retry = await within(keyed(sessionId, "first"), { messageId: null });
      const { readFile } = await import("node:fs/promises");
      const found = JSON.parse(await readFile(process.env.VELTRA_HOME + "/daemon.json", "utf8"));
      const daemon = (method, path, body) => fetch(`http://127.0.0.1:${found.port}${path}`,
        { method, body, headers: { Authorization: `Bearer ${found.token}`,
          "Content-Type": "application/json" } });
      const { counts } = await (await daemon("GET", "/testdaemon/requests")).json();
      const inputsBefore = Object.entries(counts)
        .filter(([k]) => k.startsWith(`PUT /sessions/${sessionId}/inputs/`))
        .reduce((n, [, v]) => n + v, 0);
      const heldBefore = !nextAnswered;
      const statesBefore = states.splice(0);
      await daemon("POST", "/testdaemon/assistant", JSON.stringify({ release: true }));
      const { messageId } = await within(next, { messageId: null });
      await idle(2);
      print(mode, { retry: retry.messageId, heldBefore, inputsBefore, statesBefore,
        next: messageId, states, texts });
      return;
    }
    if (mode === "v2") {
      await ctx.request(acp.methods.agent.initialize,
        { protocolVersion: 2, info: { name: "veltra-e2e", version: "1" }, capabilities: {} });
      const { sessionId } = await ctx.request(m.new, { cwd, mcpServers: [] });
      const keyed = () => ctx.request(m.prompt,
        { sessionId, idempotencyKey: "k-1", prompt: [{ type: "text", text: "keyed" }] });
      const [a, b] = await Promise.all([keyed(), keyed()]);
      // The turn's end, waited for at most 30 seconds.
      for (let i = 0; i < 1500 && !states.some((s) => s.startsWith("idle")); i++) {
        await new Promise((r) => setTimeout(r, 20));
      }
      const c = await keyed();
      print("keyed", { ids: [a.messageId, b.messageId, c.messageId], states, texts });
      return;
    }
    await ctx.request(acp.methods.agent.initialize, { protocolVersion: 1, clientCapabilities: {} });
    if (mode === "load") {
      try {
        const loaded = await ctx.request(m.load, { sessionId: loadID, cwd, mcpServers: [] });
        print("load", { result: loaded, texts: texts.splice(0) });
      } catch (err) {
        print("load", failure(err));
      }
      return;
    }
    let session;
    try {
      session = await ctx.request(m.new, { cwd, mcpServers: [] });
      print("new", { result: session });
    } catch (err) {
      print("new", failure(err));
      return;
    }
    if (mode === "new-only") return;
    if (mode === "config") {
      const set = (value) => ctx.request(m.setConfigOption,
        { sessionId: session.sessionId, configId: "model", value });
      const chosen = await set("work/m1");
      states.push("answer " + chosen.configOptions.find((o) => o.id === "model").currentValue);
      let refused;
      try {
        await set("nobody/nothing");
      } catch (err) {
        refused = failure(err);
      }
      print("config", { order: states, refused });
      return;
    }
    if (mode === "reattach") {
      const { readFile } = await import("node:fs/promises");
      const found = JSON.parse(await readFile(process.env.VELTRA_HOME + "/daemon.json", "utf8"));
      const url = `http://127.0.0.1:${found.port}/sessions/${session.sessionId}/acp-attachment`;
      const headers = { Authorization: `Bearer ${found.token}`, "Veltra-Attachment-Token": "other",
        "Content-Type": "application/json" };
      await fetch(url, { method: "PUT", headers, body: JSON.stringify({ workspace: cwd, mcp_servers: [] }) });
      await fetch(url, { method: "DELETE", headers });
      await until(() => diagnostics.includes("while idle; the next prompt reattaches"));
      const r = await ctx.request(m.prompt,
        { sessionId: session.sessionId, prompt: [{ type: "text", text: "back" }] });
      print("reattached", { stopReason: r.stopReason, texts: texts.splice(0),
        detached: diagnostics.includes("The session stream disconnected while idle") });
      return;
    }
    const sessionId = session.sessionId;
    const text = (t) => ({ sessionId, prompt: [{ type: "text", text: t }] });

    const first = await ctx.request(m.prompt, text("hello"));
    print("prompt", { stopReason: first.stopReason, texts: texts.splice(0) });

    const held = ctx.request(m.prompt, text("wait"));
    try {
      await ctx.request(m.prompt, text("again"));
      print("busy", { result: "accepted" });
    } catch (err) {
      print("busy", failure(err));
    }
    await ctx.notify(m.cancel, { sessionId });
    print("cancel", { stopReason: (await held).stopReason });

    const second = await ctx.request(m.new, { cwd, mcpServers: [] });
    print("second", { sessionId: second.sessionId });
    print("close", { result: await ctx.request(m.close, { sessionId }) });
  });
} catch (err) {
  console.log("error " + (err && err.message ? err.message : String(err)));
}
child.stdout.unpipe(output);
child.stdout.resume();
child.stdin.end();
console.log("exit " + (await exited));
