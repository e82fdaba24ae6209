// Checks API documents (Swagger 2.0 and OpenAPI 3.0) as a client's tools would: first against the
// official schemas and rules of their version, then with a linter's recommended rules, which must
// report no error (warnings are printed, not failed).
// Usage: node validate.js FILE...   Exit status 0 when every document is valid and lints clean.
const SwaggerParser = require("@apidevtools/swagger-parser");
const { spawnSync } = require("child_process");
const fs = require("fs");
const path = require("path");

async function main(files) {
  let failed = files.length === 0;
  for (const file of files) {
    try {
      const document = JSON.parse(fs.readFileSync(file, "utf8"));
      await SwaggerParser.validate(document);
      console.log(`${file}: valid`);
    } catch (error) {
      failed = true;
      console.log(`${file}: ${error.message}`);
    }
  }
  if (files.length > 0) {
    const redocly = path.join(__dirname, "node_modules", ".bin", "redocly");
    const lint = spawnSync(
      redocly,
      ["lint", "--config", path.join(__dirname, "redocly.yaml"), "--format", "stylish", ...files],
      { encoding: "utf8", env: { ...process.env, REDOCLY_TELEMETRY: "off", REDOCLY_SUPPRESS_UPDATE_NOTICE: "true" } },
    );
    process.stdout.write(lint.stdout ?? "");
    process.stdout.write(lint.stderr ?? "");
    if (lint.status !== 0) {
      failed = true;
      console.log(`lint: exit status ${lint.status}${lint.error ? " " + lint.error.message : ""}`);
    }
  }
  process.exit(failed ? 1 : 0);
}

main(process.argv.slice(2));
