// Validates Swagger 2.0 documents against the official Swagger 2.0 schema and its rules.
// Usage: node validate.js FILE...   Exit status 0 when every document is valid.
const SwaggerParser = require("@apidevtools/swagger-parser");
const fs = require("fs");

async function main(files) {
  let failed = false;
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
  process.exit(failed || files.length === 0 ? 1 : 0);
}

main(process.argv.slice(2));
