/*
 * Answers cross-origin browser requests according to a policy of permitted origins.
 * ParseCorsOrigins fills that policy from text, and ProcessRequest checks the request's Origin
 * header against it unless any origin is allowed. Both run the text through NormalOrigin, so a
 * plain string comparison decides the match. ProcessRequest settles the allow-origin header first,
 * then either passes the request to the next step or, for OPTIONS, answers it without calling
 * next.
 */
#include "platform/http/Http.CorsMiddleware.h"

#include <algorithm>

#include "platform/http/Http.FieldList.h"
#include "platform/os/Os.Text.h"

namespace {

// The origin in the form browsers send it (lower case, no default port), or "" when it is none.
std::string NormalOrigin(std::string_view entry) {
    const std::string lower = LowerCase(entry);
    std::string_view scheme;
    for (std::string_view s : {"http", "https"})
        if (lower.starts_with(std::string(s) + "://")) scheme = s;
    if (scheme.empty()) return "";
    const std::string_view authority = std::string_view(lower).substr(scheme.size() + 3);
    // A host of letters, digits, "-", "." or a bracketed IPv6 address, then an optional port.
    const bool v6 = authority.starts_with('[');
    const size_t hostEnd = v6 ? authority.find(']') : authority.find(':');
    if (v6 && hostEnd == std::string_view::npos) return "";
    const std::string_view host = authority.substr(0, v6 ? hostEnd + 1 : hostEnd);
    std::string_view port = hostEnd == std::string_view::npos ? "" : authority.substr(host.size());
    // Whatever follows the host must be a colon and at least one more character, so "host:" and
    // "[::1]x" are refused.
    if (host.empty() || (port.size() > 0 && (port.size() < 2 || port[0] != ':'))) return "";
    for (char c : v6 ? host.substr(1, host.size() - 2) : host)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || (v6 && c == ':')))
            return "";
    if (!port.empty()) {
        port.remove_prefix(1);
        // The length and digit tests come before std::stoi, which would throw on text that is no
        // number or too large.
        if (port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535)
            return "";
        if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port = "";
    }
    return std::string(scheme) + "://" + std::string(host) + (port.empty() ? "" : ":" + std::string(port));
}

} // namespace

std::string ParseCorsOrigins(std::string_view list, TCorsPolicy& policy) {
    if (TrimBlanks(list) == "*") {
        policy.AnyOrigin = true;
        policy.Origins.clear();
        return "";
    }
    // Collected apart from the policy, so a bad entry late in the list leaves the old origins in
    // force.
    std::vector<std::string> origins;
    std::string bad;
    const bool allGood = ForEachListEntry(list, [&](std::string_view entry) {
        if (entry.empty()) return true;
        std::string origin = NormalOrigin(entry);
        if (origin.empty()) {
            bad = entry;
            return false;
        }
        origins.push_back(std::move(origin));
        return true;
    });
    if (!allGood) return bad;
    policy.AnyOrigin = false;
    policy.Origins = std::move(origins);
    return "";
}

void TCorsMiddleware::ProcessRequest(THttpContext& context, const THttpNext& next) {
    const THttpHeaders& request = context.Request.Headers;
    THttpResponse& response = context.Response;
    bool allowed = FPolicy.AnyOrigin;
    if (allowed) {
        response.Headers().Set("Access-Control-Allow-Origin", "*");
    } else {
        // Set before the match is known: a shared cache must not give an answer made for one
        // origin, refused or not, to another.
        AddToVary(response.Headers(), "Origin");
        const auto origin = request.Get("Origin");
        const std::string normal = origin ? NormalOrigin(*origin) : "";
        allowed = !normal.empty() &&
                  std::find(FPolicy.Origins.begin(), FPolicy.Origins.end(), normal) != FPolicy.Origins.end();
        // Sends back the browser's own spelling, not the normal form, because the browser compares
        // the value with its origin text.
        if (allowed) response.Headers().Set("Access-Control-Allow-Origin", *origin);
    }
    if (context.Request.Method != "OPTIONS") {
        if (allowed && !FPolicy.ExposedHeaders.empty()) {
            std::string exposed;
            for (const auto& name : FPolicy.ExposedHeaders)
                exposed += (exposed.empty() ? "" : ", ") + name;
            response.Headers().Set("Access-Control-Expose-Headers", exposed);
        }
        next(context);
        return;
    }
    // A refused preflight also gets 200; the browser blocks the call because the allow-origin
    // header is absent.
    response.SetStatusCode(200);
    if (!allowed) return;
    if (auto method = request.Get("Access-Control-Request-Method"))
        response.Headers().Set("Access-Control-Allow-Methods", *method);
    if (auto headers = request.Get("Access-Control-Request-Headers")) {
        response.Headers().Set("Access-Control-Allow-Headers", *headers);
        AddToVary(response.Headers(), "Access-Control-Request-Headers");
    }
    if (FPolicy.MaxAgeSeconds > 0)
        response.Headers().Set("Access-Control-Max-Age", std::to_string(FPolicy.MaxAgeSeconds));
}
