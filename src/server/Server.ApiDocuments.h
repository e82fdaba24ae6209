#pragma once

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/Http.Context.h"
#include "server/Server.ClientOrigin.h"
#include "server/Server.Contracts.h"

// The widest indentation the document's "jsonindent" may ask for; wider values are ignored.
constexpr int MAX_DOCUMENT_INDENT = 32;

enum class TApiDocumentKind { Swagger2, OpenApi3 };

// The API documents of one REST server as it answers them. Each document's text for one (kind,
// security, host or none, indentation) is written once on first use, with marks where the request's
// scheme and host go, and filled in for every answer; many requests read it at once.
class TApiDocuments {
public:
    // The server's contracts and base path, held by reference: the server sets both before it serves.
    TApiDocuments(const std::vector<TServiceContract>& contracts, const std::string& basePath)
        : FContracts(contracts), FBasePath(basePath) {}
    TApiDocuments(const TApiDocuments&) = delete;
    TApiDocuments& operator=(const TApiDocuments&) = delete;

    // Answers 200 with the document. The query's "authmode" ("jwt" or "none", any case) chooses the
    // security declaration over jwtByDefault, and "jsonindent" (0 to MAX_DOCUMENT_INDENT) the
    // indentation; other values are ignored. The host member names origin's host (left out when it
    // has none), the scheme its scheme.
    void Answer(THttpContext& Context, TApiDocumentKind kind, bool jwtByDefault,
                const TClientOrigin& origin) const;

private:
    struct TText {
        std::once_flag Written;
        std::string Text;
    };
    const TText& Text(TApiDocumentKind kind, bool jwt, bool withHost, int indent) const;

    const std::vector<TServiceContract>& FContracts;
    const std::string& FBasePath;
    mutable std::array<TText, 8 * (MAX_DOCUMENT_INDENT + 1)> FTexts;
};
