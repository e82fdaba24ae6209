// Checks API documents (Swagger 2.0 and OpenAPI 3.0) as a client's tools would: first against the
// official schemas and rules of their version, then with a linter's recommended rules, which must
// report no error (warnings are printed, not failed); then that the operations a client must send
// the bearer token to declare it, so that Swagger UI offers Authorize and generated clients send it.
// Usage: node validate.js [--needs-token OPERATION_ID]... FILE...
// Exit status 0 when every document is valid and lints clean, and every operation named with
// --needs-token is found and requires a scheme that sends the Authorization header.
const SwaggerParser = require("@apidevtools/swagger-parser");
const { spawnSync } = require("child_process");
const fs = require("fs");
const path = require("path");

// The schemes of a document (either version) that send the token in the Authorization header.
function tokenSchemes(document) {
    const schemes = document.securityDefinitions ?? document.components?.securitySchemes ?? {};
    return new Set(
        Object.entries(schemes)
            .filter(([, s ]) => (s.type === "http" && /^bearer$/i.test(s.scheme)) ||
                                (s.type === "apiKey" && s.in === "header" && /^authorization$/i.test(s.name)))
            .map(([ name ]) => name),
    );
}

// The problems of the named operations in one document: each one it holds must require a token
// scheme (its own security, else the document's). Answers the ids it found.
function checkTokenOperations(file, document, needsToken, problems) {
    const found = new Set();
    const schemes = tokenSchemes(document);
    for (const [route, item] of Object.entries(document.paths ?? {}))
        for (const [method, operation] of Object.entries(item)) {
            if (!needsToken.includes(operation.operationId)) continue;
            found.add(operation.operationId);
            const security = operation.security ?? document.security ?? [];
            const ok =
                security.some((requirement) => Object.keys(requirement).some((name) => schemes.has(name)));
            if (!ok)
                problems.push(`${file}: ${method.toUpperCase()} ${route} (${
                    operation.operationId}) does not require the bearer token`);
            if (!operation.responses?.["401"])
                problems.push(`${file}: ${operation.operationId} documents no 401`);
        }
    return found;
}

async function main(args) {
    const needsToken = [];
    const files = [];
    for (let i = 0; i < args.length; ++i)
        if (args[i] === "--needs-token")
            needsToken.push(args[++i]);
        else
            files.push(args[i]);
    let failed = files.length === 0;
    const problems = [];
    const found = new Set();
    for (const file of files) {
        try {
            const document = JSON.parse(fs.readFileSync(file, "utf8"));
            for (const id of checkTokenOperations(file, document, needsToken, problems))
                found.add(id);
            await SwaggerParser.validate(document);
            console.log(`${file}: valid`);
        } catch (error) {
            failed = true;
            console.log(`${file}: ${error.message}`);
        }
    }
    for (const id of needsToken)
        if (!found.has(id)) problems.push(`${id}: in no document`);
    for (const problem of problems)
        console.log(problem);
    failed = failed || problems.length > 0;
    if (files.length > 0) {
        const redocly = path.join(__dirname, "node_modules", ".bin", "redocly");
        const lint = spawnSync(
            redocly,
            [ "lint", "--config", path.join(__dirname, "redocly.yaml"), "--format", "stylish", ...files ],
            {
                encoding : "utf8",
                env : {...process.env, REDOCLY_TELEMETRY : "off", REDOCLY_SUPPRESS_UPDATE_NOTICE : "true"}
            },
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
