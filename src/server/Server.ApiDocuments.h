#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/Http.Context.h"
#include "server/Server.ApiDescription.h"
#include "server/Server.ClientOrigin.h"
#include "server/Server.Contracts.h"

// The widest indentation the document's "jsonindent" may ask for; wider values are ignored.
constexpr int MAX_DOCUMENT_INDENT = 32;

enum class TApiDocumentKind { Swagger2, OpenApi3 };

// The API documents of one REST server as it answers them. Each document's text for one (kind,
// security, host or none, indentation) is written once on first use, with marks where the request's
// scheme and host go, and split there; many requests read it at once. An answer joins the pieces
// with its scheme and host. Each thread keeps the few documents it filled last (a handful per
// thread, whatever hosts the clients name), so that a run of requests for the same document under
// the same origin shares one text and copies nothing.
class TApiDocuments {
public:
    // The server's contracts, base path and the paths it answers beside them, held by reference:
    // the server sets them before it serves.
    TApiDocuments(const std::vector<TServiceContract>& contracts, const std::string& basePath,
                  const std::vector<TApiOperation>& extra);
    TApiDocuments(const TApiDocuments&) = delete;
    TApiDocuments& operator=(const TApiDocuments&) = delete;

    // Answers 200 with the document. The query's "authmode" ("jwt" or "none", any case) chooses the
    // security declaration over jwtByDefault, and "jsonindent" (0 to MAX_DOCUMENT_INDENT) the
    // indentation; other values are ignored. The host member names origin's host (left out when it
    // has none), the scheme its scheme.
    void Answer(THttpContext& context, TApiDocumentKind kind, bool jwtByDefault,
                const TClientOrigin& origin) const;

private:
    enum class TMark { Scheme, Host };
    struct TText {
        std::once_flag Written;
        std::string Text;                     // with the marks
        std::vector<std::string_view> Pieces; // of Text, around the marks; one more than Marks
        std::vector<TMark> Marks;             // the mark after each piece but the last
        // The text with the marks replaced by these values, as they stand in a JSON string.
        std::string Filled(std::string_view scheme, std::string_view host) const;
    };
    const TText& Text(size_t slot, TApiDocumentKind kind, bool jwt, bool withHost, int indent) const;
    std::shared_ptr<const std::string> Document(size_t slot, const TText& text,
                                                const TClientOrigin& origin) const;

    const std::vector<TServiceContract>& FContracts;
    const std::string& FBasePath;
    const std::vector<TApiOperation>& FExtra;
    // Tells this object's documents apart from any other's in the threads' caches; never reused.
    const uint64_t FSerial;
    mutable std::array<TText, 8 * (MAX_DOCUMENT_INDENT + 1)> FTexts;
};
