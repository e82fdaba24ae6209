#include "server/Server.ApiDocuments.h"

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
constexpr std::string_view SCHEME_MARK_TEXT = "\\u0001S";
constexpr std::string_view HOST_MARK_TEXT = "\\u0001H";

} // namespace

void TApiDocuments::Answer(THttpContext& Context, TApiDocumentKind kind, bool jwtByDefault,
                           const TClientOrigin& origin) const {
    bool jwt = jwtByDefault;
    int indent = 0;
    for (const auto& [name, value] : ParseQuery(Context.Request.RawQuery)) {
        if (SameText(name, "authmode") && (SameText(value, "jwt") || SameText(value, "none")))
            jwt = SameText(value, "jwt");
        if (SameText(name, "jsonindent")) {
            int number = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (ec == std::errc() && end == value.data() + value.size() && number >= 0 &&
                number <= MAX_DOCUMENT_INDENT)
                indent = number;
        }
    }
    std::string text = Text(kind, jwt, !origin.Host.empty(), indent).Text;
    // The marks stand in the text as JSON escapes; the values go in escaped the same way.
    auto fill = [&text](std::string_view mark, const std::string& value) {
        const std::string quoted = JsonQuote(value);
        const std::string_view inner = std::string_view(quoted).substr(1, quoted.size() - 2);
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + inner.size()))
            text.replace(at, mark.size(), inner);
    };
    fill(SCHEME_MARK_TEXT, origin.Scheme);
    fill(HOST_MARK_TEXT, origin.Host);
    Context.Response.SetStatusCode(200);
    Context.Response.SetContent(std::move(text), "application/json");
}

const TApiDocuments::TText& TApiDocuments::Text(TApiDocumentKind kind, bool jwt, bool withHost,
                                                int indent) const {
    const size_t variant = (kind == TApiDocumentKind::OpenApi3 ? 4 : 0) + (jwt ? 2 : 0) + (withHost ? 1 : 0);
    TText& text = FTexts[static_cast<size_t>(indent) * 8 + variant];
    std::call_once(text.Written, [&] {
        const TSwaggerDocumentOptions options{.Host = withHost ? std::string(HOST_MARK) : "",
                                              .Scheme = std::string(SCHEME_MARK),
                                              .BasePath = FBasePath,
                                              .Jwt = jwt};
        text.Text = JsonWrite(kind == TApiDocumentKind::OpenApi3 ? OpenApi3Document(FContracts, options)
                                                                 : SwaggerDocument(FContracts, options),
                              {.Indent = indent});
    });
    return text;
}
