#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/Http.Middleware.h"
#include "platform/jwt/Jwt.KeySet.h"
#include "platform/os/Os.Snapshot.h"
#include "server/Server.ClientOrigin.h"

struct TApiOperation;

// The paths below the auth server's base where verifiers find the token keys: the key set (RFC
// 7517) and the discovery document that points to it.
inline constexpr std::string_view JWKS_PATH = ".well-known/jwks.json";
inline constexpr std::string_view DISCOVERY_PATH = ".well-known/openid-configuration";

struct TKeySetDocumentSettings {
    // The keys in force, as SIGHUP and the key folder's watch replace them.
    std::shared_ptr<const TSnapshotCell<TJwtKeySet>> Keys;
    // [Security] TokenIssuer; empty: the auth server's URL as the client addressed it.
    std::string Issuer;
    // How long a verifier may keep the key set: no longer than a rotated-in key is published
    // before it signs ([Security] KeyPublishAheadMinutes).
    int64_t MaxAgeSeconds = 0;
    TTrustsProxyPeer TrustsProxyPeer;
    // The auth server's base path ("/korvl/brenmoor/auth"), for the URLs of the discovery document.
    std::string BasePath;
};

// Answers GET and HEAD of the two documents (JSON, Cache-Control with the max-age, a strong ETag
// of the body, 304 for a matching If-None-Match); passes every other request on. The key set
// holds the public JWKs of the published keys only ("use":"sig", "alg", "kid"), and none for a
// shared secret: nothing of a secret is ever written.
class TKeySetDocumentsMiddleware : public IHttpServerMiddleware {
public:
    explicit TKeySetDocumentsMiddleware(TKeySetDocumentSettings settings) : FSettings(std::move(settings)) {}
    void ProcessRequest(THttpContext& context, const THttpNext& next) override;

private:
    TKeySetDocumentSettings FSettings;
};

// The key set document of keys at now, and the discovery document for an auth server at
// authUrl (its absolute base URL, no trailing "/").
boost::json::object KeySetDocument(const TJwtKeySet& keys, int64_t now);
boost::json::object DiscoveryDocument(const TJwtKeySet& keys, int64_t now, const std::string& issuer,
                                      const std::string& authUrl);

// How the API documents describe the two paths.
std::vector<TApiOperation> KeySetDocumentOperations();
