#include "server/Server.SwaggerUi.h"

#include "platform/json/Json.Writer.h"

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
            i += 2;
        } else
            out += c;
    }
    return out;
}

std::string SwaggerUiPage(const std::string& documentUrl, const TSwaggerUIOptions& options) {
    const std::string cdn = SWAGGER_UI_CDN;
    auto flag = [](bool on) { return on ? "true" : "false"; };
    std::string page;
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n";
    page += "<title>Server API</title>\n";
    page += "<link rel=\"stylesheet\" type=\"text/css\" href=\"" + cdn + "swagger-ui.css\" integrity=\"" +
            SWAGGER_UI_CSS_SRI + "\" crossorigin=\"anonymous\">\n";
    page += "</head>\n<body>\n<div id=\"swagger-ui\"></div>\n";
    page += "<script src=\"" + cdn + "swagger-ui-bundle.js\" integrity=\"" + SWAGGER_UI_BUNDLE_SRI +
            "\" crossorigin=\"anonymous\"></script>\n";
    page += "<script src=\"" + cdn + "swagger-ui-standalone-preset.js\" integrity=\"" +
            SWAGGER_UI_PRESET_SRI + "\" crossorigin=\"anonymous\"></script>\n";
    page += "<script>\nwindow.onload = function () {\n  window.ui = SwaggerUIBundle({\n";
    page += "    url: " + ScriptStringLiteral(documentUrl) + ",\n";
    page += "    dom_id: \"#swagger-ui\",\n";
    page += "    displayOperationId: false,\n";
    page += "    docExpansion: \"list\",\n";
    page += std::string("    filter: ") + flag(options.ShowFilter) + ",\n";
    page += "    deepLinking: true,\n";
    page += "    showExtensions: true,\n";
    page += "    showCommonExtensions: true,\n";
    page += std::string("    tryItOutEnabled: ") + flag(options.TryItOutEnabled) + ",\n";
    page += "    presets: [SwaggerUIBundle.presets.apis]\n";
    page += "  });\n};\n</script>\n</body>\n</html>\n";
    return page;
}
