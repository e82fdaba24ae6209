#include "platform/http/Http.Forwarded.h"

#include <gtest/gtest.h>

namespace {

// The request's own Host is present in each case, so it is the value seen whenever a forwarded
// host is missing or turned down.
THttpRequest Request(const std::string& peer,
                     std::initializer_list<std::pair<std::string, std::string>> fields) {
    THttpRequest request;
    request.RemoteIp = peer;
    request.Headers.Add("Host", "own.example:2004");
    for (const auto& [name, value] : fields)
        request.Headers.Add(name, value);
    return request;
}

} // namespace

// The forwarded scheme and host count only from a trusted proxy, the first entry of a list, and
// only in their forms; the request's own otherwise.
TEST(Forwarded, ClientOriginFromATrustedProxysFirstEntries) {
    THttpTrustedProxies proxies;
    // An empty string means the list was parsed; the trust decisions below depend on it.
    ASSERT_EQ(proxies.Parse("10.0.0.0/8"), "");
    const struct {
        const char* name;
        const char* peer;
        // The lists refer to arrays that live as long as the table itself, so they may be used in
        // the loop below.
        std::initializer_list<std::pair<std::string, std::string>> fields;
        const char* scheme;
        const char* host;
    } cases[] = {
        {"no proxy headers", "10.0.0.5", {}, "http", "own.example:2004"},
        {"a trusted proxy",
         "10.0.0.5",
         {{"X-Forwarded-Proto", "https"}, {"X-Forwarded-Host", "pub.example"}},
         "https",
         "pub.example"},
        {"a chain's list: the first entry",
         "10.0.0.5",
         {{"X-Forwarded-Proto", "https, http"}, {"X-Forwarded-Host", " pub.example:443 , inner:80"}},
         "https",
         "pub.example:443"},
        {"the other order", "10.0.0.5", {{"X-Forwarded-Proto", "http,https"}}, "http", "own.example:2004"},
        {"upper case", "10.0.0.5", {{"X-Forwarded-Proto", "HTTPS"}}, "https", "own.example:2004"},
        {"not a scheme or host",
         "10.0.0.5",
         {{"X-Forwarded-Proto", "ftp"}, {"X-Forwarded-Host", "a b"}},
         "http",
         "own.example:2004"},
        {"an untrusted peer",
         "192.0.2.7",
         {{"X-Forwarded-Proto", "https"}, {"X-Forwarded-Host", "pub.example"}},
         "http",
         "own.example:2004"},
        {"a mapped IPv4 peer",
         "::ffff:10.1.2.3",
         {{"X-Forwarded-Proto", "https"}},
         "https",
         "own.example:2004"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const THttpRequest request = Request(c.peer, c.fields);
        // Only the first entry counts, without the blanks around it: " pub.example:443 , inner:80"
        // gives pub.example:443. A scheme in upper case comes back in lower case.
        const THttpClientOrigin origin = ClientOrigin(request, proxies);
        EXPECT_EQ(origin.Scheme, c.scheme);
        EXPECT_EQ(origin.Host, c.host);
        // The overload that takes a ready trust decision must agree with the one that looks the
        // peer up.
        const THttpClientOrigin judged = ClientOrigin(request, proxies.TrustsPeer(c.peer));
        EXPECT_EQ(judged.Scheme, origin.Scheme);
        EXPECT_EQ(judged.Host, origin.Host);
    }
}
