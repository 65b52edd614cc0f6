// Lists the models behind the proxy and streams one chat completion through
// it with the published OpenAI client, printing one line per event:
//   model <id>
//   delta <JSON text of the content>
//   finish <reason>
// Arguments: the base URL (ending in /v1) and the API key. Any failure is
// printed on standard error and the exit status is 1.
import OpenAI from "openai";

const [baseURL, apiKey] = process.argv.slice(2);
const client = new OpenAI({ baseURL, apiKey, maxRetries: 0, timeout: 30000 });

try {
  for await (const model of client.models.list()) {
    console.log(`model ${model.id}`);
  }
  const stream = await client.chat.completions.create({
    model: "echo-large",
    messages: [{ role: "user", content: "hello proxy" }],
    stream: true,
  });
  for await (const chunk of stream) {
    const choice = chunk.choices[0];
    if (choice?.delta?.content) console.log(`delta ${JSON.stringify(choice.delta.content)}`);
    if (choice?.finish_reason) console.log(`finish ${choice.finish_reason}`);
  }
} catch (err) {
  console.error(`${err.status ?? ""} ${err.message}`);
  process.exit(1);
}
