#!/usr/bin/env node
// Prints ajv's verdicts for a file of cases, as the oracle of the validator's
// differential test.
//
// Usage: node verdicts.js CASES.json
// CASES.json is [{"dialect": "2020-12" | "draft-07", "schema": ..., "instances": [...]}].
// Standard output is one JSON array with an entry per case, in order: an
// array with a verdict per instance (true: valid, false: invalid, null: ajv
// threw while validating) or {"error": "..."} when ajv refuses the schema.
"use strict";

const fs = require("fs");
const Ajv2020 = require("ajv/dist/2020").default;
const AjvDraft7 = require("ajv").default;

// strict:false lets every keyword through as the standard has it (ajv's strict
// mode refuses some legal schemas); formats are annotations for our validator.
const options = { strict: false, validateFormats: false, allErrors: false };
const validators = {
  "2020-12": new Ajv2020(options),
  "draft-07": new AjvDraft7(options),
};

function verdicts(testCase) {
  const ajv = validators[testCase.dialect];
  if (!ajv) return { error: `unknown dialect ${JSON.stringify(testCase.dialect)}` };
  let validate;
  try {
    validate = ajv.compile(testCase.schema);
  } catch (e) {
    return { error: String(e && e.message ? e.message : e) };
  } finally {
    // Cases are independent: forget compiled schemas (and their anchors).
    ajv.removeSchema();
  }
  return testCase.instances.map((instance) => {
    try {
      return validate(instance) === true;
    } catch (e) {
      // ajv's generated code can throw on some schemas: no verdict.
      return null;
    }
  });
}

function main() {
  if (process.argv.length !== 3) {
    process.stderr.write("usage: node verdicts.js CASES.json\n");
    process.exit(2);
  }
  const cases = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
  process.stdout.write(JSON.stringify(cases.map(verdicts)) + "\n");
}

main();
