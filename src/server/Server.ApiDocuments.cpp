/*
 * Answers requests for the API documents from two levels of stored text. Answer reads the query
 * options and works out a slot; Text writes that slot's document once, with marks for scheme and
 * host, and splits it at them; Document then looks for a finished copy in the calling thread's
 * cache or joins the pieces with the origin's values. The first level is shared by all threads and
 * guarded by a once_flag per slot, the second belongs to one thread and needs no lock.
 */
#include "server/Server.ApiDocuments.h"

#include <algorithm>
#include <atomic>
#include <charconv>

#include "platform/json/Json.Writer.h"
#include "platform/os/Os.Text.h"
#include "server/Server.Binding.h"
#include "server/Server.OpenApi.h"

namespace {

// What a cached document holds where the request's scheme and host go, and how it stands in the
// JSON text (the writer escapes the control character).
constexpr std::string_view SCHEME_MARK = "\x01S";
constexpr std::string_view HOST_MARK = "\x01H";
// Has to match the writer's escape to the letter; otherwise Text finds no mark, and the marks
// themselves would reach the client.
constexpr std::string_view SCHEME_MARK_TEXT = "\\u0001S";
constexpr std::string_view HOST_MARK_TEXT = "\\u0001H";

// Incremented before use, so the first object gets 1 and 0 remains free to mean an empty cache
// entry.
std::atomic<uint64_t> LastSerial{0};

// A document as one thread filled it last for one origin.
struct TFilledDocument {
    uint64_t Owner = 0; // the documents' serial; 0 for an empty entry
    size_t Slot = 0;
    std::string Scheme, Host;
    // Shared, so that a text handed out earlier lives on after its entry is replaced.
    std::shared_ptr<const std::string> Text;
};

// How many filled documents each thread keeps: a client that names a new host each time only
// replaces them in turn.
constexpr size_t FILLED_PER_THREAD = 4;

struct TFilledDocuments {
    std::array<TFilledDocument, FILLED_PER_THREAD> Entries;
    size_t Next = 0; // the entry a new document replaces
};

// A value as it stands inside a JSON string.
std::string JsonInner(const std::string& value) {
    // Quotes the value and cuts off the two outer quotes, keeping the escapes: a"b becomes a\"b.
    std::string quoted = JsonQuote(value);
    return quoted.substr(1, quoted.size() - 2);
}

} // namespace

TApiDocuments::TApiDocuments(const std::vector<TServiceContract>& contracts, const std::string& basePath,
                             const std::vector<TApiOperation>& extra)
    : FContracts(contracts), FBasePath(basePath), FExtra(extra), FSerial(++LastSerial) {}

void TApiDocuments::Answer(THttpContext& context, TApiDocumentKind kind, bool jwtByDefault,
                           const TClientOrigin& origin) const {
    // Pairs are taken in the order received, so the last valid value of a repeated option wins and
    // an invalid one leaves the earlier choice as it was.
    bool jwt = jwtByDefault;
    int indent = 0;
    for (const auto& [name, value] : ParseQuery(context.Request.RawQuery)) {
        if (SameText(name, "authmode") && (SameText(value, "jwt") || SameText(value, "none")))
            jwt = SameText(value, "jwt");
        if (SameText(name, "jsonindent")) {
            int number = 0;
            // Comparing end with the end of the value refuses trailing text such as "4x"; an empty
            // or overflowing number is refused through ec.
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (ec == std::errc() && end == value.data() + value.size() && number >= 0 &&
                number <= MAX_DOCUMENT_INDENT)
                indent = number;
        }
    }
    const bool withHost = !origin.Host.empty();
    // Gives each combination its own index: indentation 2, OpenApi3, jwt and no host make 16 + 4 +
    // 2 + 0 = 22. The highest is 32 * 8 + 7 = 263, the last element of FTexts; another option
    // would need a wider factor here and in the array's size.
    const size_t slot = static_cast<size_t>(indent) * 8 + (kind == TApiDocumentKind::OpenApi3 ? 4 : 0) +
                        (jwt ? 2 : 0) + (withHost ? 1 : 0);
    context.Response.SetStatusCode(200);
    context.Response.SetContent(Document(slot, Text(slot, kind, jwt, withHost, indent), origin),
                                "application/json");
}

std::shared_ptr<const std::string> TApiDocuments::Document(size_t slot, const TText& text,
                                                           const TClientOrigin& origin) const {
    // One cache per thread serves all TApiDocuments objects, which is why an entry must match the
    // serial as well as the slot and origin.
    thread_local TFilledDocuments filled;
    for (const auto& entry : filled.Entries)
        if (entry.Owner == FSerial && entry.Slot == slot && entry.Scheme == origin.Scheme &&
            entry.Host == origin.Host)
            return entry.Text;
    // Entries are replaced in turn, whether or not they were used lately.
    TFilledDocument& entry = filled.Entries[filled.Next];
    filled.Next = (filled.Next + 1) % FILLED_PER_THREAD;
    entry = {
        FSerial, slot, origin.Scheme, origin.Host,
        std::make_shared<const std::string>(text.Filled(JsonInner(origin.Scheme), JsonInner(origin.Host)))};
    return entry.Text;
}

// Adds up the final size first so that the text is allocated once. Pieces a, b, c with the marks
// Host, Scheme give a, host, b, scheme, c. The values must already be escaped.
std::string TApiDocuments::TText::Filled(std::string_view scheme, std::string_view host) const {
    size_t size = 0;
    for (const auto piece : Pieces)
        size += piece.size();
    for (const TMark mark : Marks)
        size += mark == TMark::Scheme ? scheme.size() : host.size();
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < Pieces.size(); ++i) {
        out.append(Pieces[i]);
        if (i < Marks.size()) out.append(Marks[i] == TMark::Scheme ? scheme : host);
    }
    return out;
}

const TApiDocuments::TText& TApiDocuments::Text(size_t slot, TApiDocumentKind kind, bool jwt, bool withHost,
                                                int indent) const {
    // The pieces are views into this element's Text, so that string must not change or move once
    // it is split.
    TText& text = FTexts[slot];
    std::call_once(text.Written, [&] {
        // Without a host no host mark is written, so such a document needs a slot of its own.
        const TSwaggerDocumentOptions options{.Host = withHost ? std::string(HOST_MARK) : "",
                                              .Scheme = std::string(SCHEME_MARK),
                                              .BasePath = FBasePath,
                                              .Jwt = jwt,
                                              .Extra = &FExtra};
        text.Text = JsonWrite(kind == TApiDocumentKind::OpenApi3 ? OpenApi3Document(FContracts, options)
                                                                 : SwaggerDocument(FContracts, options),
                              {.Indent = indent});
        // The marks stand in the text as JSON escapes; the values go in escaped the same way.
        const std::string_view all = text.Text;
        size_t from = 0;
        while (true) {
            const size_t scheme = all.find(SCHEME_MARK_TEXT, from);
            const size_t host = all.find(HOST_MARK_TEXT, from);
            const size_t at = std::min(scheme, host);
            // The piece is stored even when empty, which keeps one more piece than marks.
            text.Pieces.push_back(all.substr(from, at == std::string_view::npos ? at : at - from));
            if (at == std::string_view::npos) break;
            text.Marks.push_back(at == scheme ? TMark::Scheme : TMark::Host);
            from = at + (at == scheme ? SCHEME_MARK_TEXT.size() : HOST_MARK_TEXT.size());
        }
    });
    return text;
}
