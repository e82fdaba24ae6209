/*
 * Builds the Swagger UI page and answers requests for the release files it loads.
 * LoadSwaggerUiFiles reads those files into memory, and AnswerSwaggerUiPage uses the result to
 * decide whether the page points at this server or at the public network. It also turns the
 * origin, base path and query into the two document URLs, which SwaggerUiPage writes into the
 * HTML. A URL goes through ScriptStringLiteral where it lands in script and through HtmlEscape
 * where it lands in markup; the two are not interchangeable.
 */
#include "server/Server.SwaggerUi.h"

#include "platform/json/Json.Writer.h"
#include "platform/os/Os.Files.h"
#include "platform/os/Os.Paths.h"
#include "server/Server.PublicPaths.h"

std::string ScriptStringLiteral(const std::string& text) {
    std::string quoted = JsonQuote(text);
    std::string out;
    out.reserve(quoted.size());
    for (size_t i = 0; i < quoted.size(); ++i) {
        char c = quoted[i];
        if (c == '<')
            out += "\\u003C";
        else if (c == '>')
            out += "\\u003E";
        else if (c == '&')
            out += "\\u0026";
        // U+2028 and U+2029 end a line in older JavaScript: E2 80 A8 / E2 80 A9.
        else if (c == '\xE2' && i + 2 < quoted.size() && quoted[i + 1] == '\x80' &&
                 (quoted[i + 2] == '\xA8' || quoted[i + 2] == '\xA9')) {
            out += quoted[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            // The loop's own ++i passes the E2 byte, so 2 more skips the rest of the three-byte
            // sequence.
            i += 2;
        } else
            out += c;
    }
    return out;
}

namespace {

// Works in one pass over the source, so an ampersand it writes is not escaped again, though one
// already in the text is. Both kinds of quote are replaced, so the result also fits inside a
// quoted attribute such as the href in SwaggerUiPage.
std::string HtmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

std::string SwaggerUiFolder() {
    return GetExecutableDir() + "swagger-ui/";
}

std::shared_ptr<const TSwaggerUiFiles> LoadSwaggerUiFiles(const std::string& folder) {
    auto files = std::make_shared<TSwaggerUiFiles>();
    for (const char* name : SWAGGER_UI_FILES) {
        try {
            // Each file has its own try, so one failure leaves the others loaded. The missing
            // entry keeps Complete() false, though, and the page then takes all three files from
            // the network.
            if (FileExists(folder + name)) files->Content[name] = ReadFileBytes(folder + name);
        } catch (const std::exception&) {
            // Unreadable counts as missing: the page takes the network's copy.
        }
    }
    return files;
}

const char* SwaggerUiFileType(const std::string& name) {
    return name.ends_with(".css") ? "text/css; charset=utf-8" : "application/javascript; charset=utf-8";
}

std::string SwaggerUiPage(const TSwaggerUiDocuments& documents, const TSwaggerUIOptions& options,
                          const std::string& filesBase) {
    const std::string& cdn = filesBase;
    auto flag = [](bool on) { return on ? "true" : "false"; };
    auto link = [](const std::string& url) {
        return "<a href=\"" + HtmlEscape(url) + "\">" + HtmlEscape(url) + "</a>";
    };
    std::string page;
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n";
    page += "<title>Server API</title>\n";
    page += "<link rel=\"stylesheet\" type=\"text/css\" href=\"" + cdn + "swagger-ui.css\" integrity=\"" +
            SWAGGER_UI_CSS_SRI + "\" crossorigin=\"anonymous\">\n";
    page += "</head>\n<body>\n";
    // Shown until Swagger UI starts: what is left when its files could not be loaded from anywhere.
    page += "<p id=\"swagger-ui-fallback\">Swagger UI could not be loaded. The API document is at " +
            link(documents.Swagger2) + " (as OpenAPI 3.0: " + link(documents.OpenApi3) + ").</p>\n";
    page += "<div id=\"swagger-ui\"></div>\n";
    page += "<script src=\"" + cdn + "swagger-ui-bundle.js\" integrity=\"" + SWAGGER_UI_BUNDLE_SRI +
            "\" crossorigin=\"anonymous\"></script>\n";
    page += "<script src=\"" + cdn + "swagger-ui-standalone-preset.js\" integrity=\"" +
            SWAGGER_UI_PRESET_SRI + "\" crossorigin=\"anonymous\"></script>\n";
    page += "<script>\nwindow.onload = function () {\n";
    // typeof does not throw for an undeclared name, so when the bundle failed to load the function
    // ends here and the fallback paragraph stays visible.
    page += "  if (typeof SwaggerUIBundle === \"undefined\") return;\n";
    page += "  document.getElementById(\"swagger-ui-fallback\").remove();\n";
    page += "  window.ui = SwaggerUIBundle({\n";
    page += "    urls: [\n";
    page += "      { url: " + ScriptStringLiteral(documents.OpenApi3) +
            ", name: " + ScriptStringLiteral(SWAGGER_UI_OPENAPI3_NAME) + " },\n";
    page += "      { url: " + ScriptStringLiteral(documents.Swagger2) +
            ", name: " + ScriptStringLiteral(SWAGGER_UI_SWAGGER2_NAME) + " }\n";
    page += "    ],\n";
    page += "    dom_id: \"#swagger-ui\",\n";
    page += "    displayOperationId: false,\n";
    page += "    docExpansion: \"list\",\n";
    // The std::string is needed because flag returns a const char*, and two C strings cannot be
    // joined with +.
    page += std::string("    filter: ") + flag(options.ShowFilter) + ",\n";
    page += "    deepLinking: true,\n";
    page += "    showExtensions: true,\n";
    page += "    showCommonExtensions: true,\n";
    page += std::string("    tryItOutEnabled: ") + flag(options.TryItOutEnabled) + ",\n";
    // The standalone preset's top bar lets the reader choose between the two documents.
    page += "    presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],\n";
    page += "    layout: \"StandaloneLayout\"\n";
    page += "  });\n};\n</script>\n</body>\n</html>\n";
    return page;
}

void AnswerSwaggerUiPage(THttpContext& context, const std::string& basePath, const TClientOrigin& origin,
                         const TSwaggerUIOptions& options, const TSwaggerUiFiles* files) {
    const THttpRequest& request = context.Request;
    // With a trailing slash ensured, the resource paths can be appended directly: "/api" and
    // "/api/" both give "/api/", and an empty base path gives "/".
    const std::string path = basePath.ends_with('/') ? basePath : basePath + "/";
    const std::string prefix = origin.Host.empty() ? "" : origin.Scheme + "://" + origin.Host;
    auto url = [&](TPublicResource resource) {
        return prefix + path + std::string(PublicPath(resource)) + request.RawQuery;
    };
    const TSwaggerUiDocuments documents{url(TPublicResource::OpenApi3Document),
                                        url(TPublicResource::Swagger2Document)};
    context.Response.SetStatusCode(200);
    // A null files counts as none held. The local base carries no scheme or host, so the browser
    // resolves it against the page's own address.
    const std::string filesBase = files && files->Complete()
                                      ? path + std::string(PublicPath(TPublicResource::SwaggerUiPage)) + "/"
                                      : std::string(SWAGGER_UI_CDN);
    context.Response.SetContent(SwaggerUiPage(documents, options, filesBase), "text/html; charset=utf-8");
}

void AnswerSwaggerUiFile(THttpResponse& response, const TSwaggerUiFiles& files, const std::string& name) {
    response.SetStatusCode(200);
    response.Headers().Set("Cache-Control", "public, max-age=86400");
    // at throws std::out_of_range for a name that files does not hold, so the name must be checked
    // before the call.
    response.SetContent(files.Content.at(name), SwaggerUiFileType(name));
}
