/*
 * Answers the two JSON documents through which verifiers learn the token keys, and describes both
 * for the API documents. The middleware picks a document by method and path, reads the keys in
 * force, builds the JSON, derives an entity tag from its text and answers 304 or 200; other
 * requests go down the chain. The builders keep no state, so keys, time and URLs come in as
 * arguments. KeySetDocumentOperations writes the schemas by hand, so a member added to a builder
 * has to be added there as well.
 */
#include "server/Server.KeySetDocuments.h"

#include <algorithm>

#include <boost/json/array.hpp>

#include "platform/http/Http.ConditionalRequest.h"
#include "platform/json/Json.Writer.h"
#include "platform/os/Os.Base64.h"
#include "platform/os/Os.Digest.h"
#include "server/Server.ApiDescription.h"

namespace {

// Puts "/" between segments but none in front: {".well-known", "jwks.json"} gives
// ".well-known/jwks.json", the form in which JWKS_PATH and DISCOVERY_PATH are written. No segments
// give an empty path, which matches neither.
std::string JoinedPath(const std::vector<std::string>& segments) {
    std::string path;
    for (const auto& segment : segments)
        path += (path.empty() ? "" : "/") + segment;
    return path;
}

} // namespace

boost::json::object KeySetDocument(const TJwtKeySet& keys, int64_t now) {
    return keys.Jwks(now);
}

boost::json::object DiscoveryDocument(const TJwtKeySet& keys, int64_t now, const std::string& issuer,
                                      const std::string& authUrl) {
    boost::json::array algorithms;
    // The algorithms come from the key set as it stands at now, so the list follows a key
    // rotation. Each is listed once: two keys with the same alg give one entry. at() throws if
    // "keys" or a key's "alg" is missing.
    if (keys.Asymmetric()) {
        const boost::json::object set = keys.Jwks(now);
        for (const auto& jwk : set.at("keys").as_array()) {
            const auto& alg = jwk.as_object().at("alg");
            if (std::find(algorithms.begin(), algorithms.end(), alg) == algorithms.end())
                algorithms.push_back(alg);
        }
    } else {
        // Named so that a verifier knows why the key set is empty; the secret itself never is.
        algorithms.push_back("HS256");
    }
    return {{"issuer", issuer.empty() ? authUrl : issuer},
            {"jwks_uri", authUrl + "/" + std::string(JWKS_PATH)},
            {"id_token_signing_alg_values_supported", std::move(algorithms)}};
}

// HEAD takes the same way as GET, so both get the same status, tag and cache headers. The path
// test comes before any key is read, so requests for other paths cost only the comparison.
void TKeySetDocumentsMiddleware::ProcessRequest(THttpContext& context, const THttpNext& next) {
    const std::string& method = context.Request.Method;
    if (method != "GET" && method != "HEAD") return next(context);
    const std::string path = JoinedPath(context.Request.OwnSegments());
    const bool jwks = path == JWKS_PATH;
    if (!jwks && path != DISCOVERY_PATH) return next(context);

    // Used when the settings hold no key cell, so that a null Keys is not dereferenced. Being
    // static, it outlives the reference bound to it below.
    static const TJwtKeySet NONE;
    const TJwtKeySet& keys = FSettings.Keys ? FSettings.Keys->Read() : NONE;
    const int64_t now = JwtNow();
    boost::json::object document;
    if (jwks) {
        document = KeySetDocument(keys, now);
    } else {
        // Only the discovery document holds URLs. Its text, and so its tag, depends on the scheme
        // and host by which the client reached the server.
        const TClientOrigin origin = ClientOrigin(context.Request, FSettings.TrustsProxyPeer);
        std::string base = FSettings.BasePath;
        // DiscoveryDocument adds its own "/" before the path: a base of "/" becomes empty and
        // "/auth/" becomes "/auth".
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        document = DiscoveryDocument(keys, now, FSettings.Issuer, origin.Scheme + "://" + origin.Host + base);
    }
    // Written once: the tag is computed from exactly the text that is sent, so any change in the
    // document changes the tag.
    std::string body = JsonWrite(document, {.Indent = 0});
    const std::string tag = "\"" + Base64UrlEncode(Sha256(body).substr(0, 16)) + "\"";
    auto& response = context.Response;
    // Both headers are set before the If-None-Match test so that the 304 answer carries them too.
    response.Headers().Set("Cache-Control", "public, max-age=" + std::to_string(FSettings.MaxAgeSeconds));
    response.Headers().Set("ETag", tag);
    const auto ifNoneMatch = context.Request.Headers.Get("if-none-match");
    if (ifNoneMatch && EntityTagListMatches(*ifNoneMatch, tag, false)) {
        response.SetStatusCode(304);
        return;
    }
    response.SetStatusCode(200);
    response.SetContent(std::move(body), "application/json");
}

std::vector<TApiOperation> KeySetDocumentOperations() {
    // Fills in what the two descriptions share. The path constants have no leading "/", which the
    // paths of an API document need, so it is added here.
    auto operation = [](std::string_view path, std::string id, std::string summary, std::string description,
                        boost::json::object schema) {
        TApiOperation op;
        op.Path = "/" + std::string(path);
        op.Method = "get";
        op.OperationId = std::move(id);
        op.Tag = "KeySet";
        op.Summary = std::move(summary);
        op.Description = std::move(description);
        // With no parameters added, this makes the document writers put out an empty parameter
        // list instead of a request body.
        op.InQuery = true;
        // Written as an empty "security" list, which lifts the token requirement the document may
        // state for all operations.
        op.Public = true;
        TApiAnswer ok;
        ok.Status = "200";
        ok.Description = "The document; Cache-Control max-age and a strong ETag";
        ok.Body = TApiAnswer::TBody::Json;
        ok.Schema = std::move(schema);
        ok.Headers = {{"ETag", "The document's entity tag"}, {"Cache-Control", "How long it may be kept"}};
        TApiAnswer notModified;
        notModified.Status = "304";
        notModified.Description = "The If-None-Match tag is the document's";
        op.Answers = {std::move(ok), std::move(notModified)};
        return op;
    };
    const boost::json::object stringType{{"type", "string"}};
    // The schema of one entry in "keys". No member is marked as required, so a key that lacks one
    // of them still fits.
    boost::json::object jwk{{"type", "object"},
                            {"properties", boost::json::object{{"kty", stringType},
                                                               {"crv", stringType},
                                                               {"x", stringType},
                                                               {"y", stringType},
                                                               {"use", stringType},
                                                               {"alg", stringType},
                                                               {"kid", stringType}}}};
    return {
        operation(JWKS_PATH, "KeySet.Jwks", "The public keys that verify tokens",
                  "The JSON Web Key Set (RFC 7517) of the keys that sign and verify tokens: public keys "
                  "only, each with use \"sig\", its alg and its kid (the RFC 7638 thumbprint). A key "
                  "rotated in is published before it signs; empty while tokens are signed with the shared "
                  "secret (HS256).",
                  {{"type", "object"},
                   {"properties",
                    boost::json::object{{"keys", boost::json::object{{"type", "array"}, {"items", jwk}}}}}}),
        operation(DISCOVERY_PATH, "KeySet.Discovery", "Where verifiers find the key set",
                  "The issuer, the key set's URL (jwks_uri) and the algorithms tokens are signed with.",
                  {{"type", "object"},
                   {"properties",
                    boost::json::object{{"issuer", stringType},
                                        {"jwks_uri", stringType},
                                        {"id_token_signing_alg_values_supported",
                                         boost::json::object{{"type", "array"}, {"items", stringType}}}}}}),
    };
}
