#include "platform/http/Http.CompressMiddleware.h"

#include <array>
#include <optional>

#include <zlib.h>

#include "platform/http/Http.FieldList.h"
#include "platform/http/Http.Status.h"
#include "platform/os/Os.Exception.h"
#include "platform/os/Os.Text.h"

namespace {

// Compressed output is handed on in pieces of at most this size.
constexpr size_t OUTPUT_CHUNK = 16384;

// A body up to this length whose owner keeps coded copies (Http.FileCache) is coded once: the
// copy made for the first answer is kept and given out in place of the body from then on.
constexpr int64_t CODED_COPY_LIMIT = 1024 * 1024;

// Candidate codings in the order that wins a tie.
constexpr std::array<std::string_view, 3> CODINGS = {"gzip", "deflate", "identity"};

// A quality value in thousandths: "0" to "1" with at most three decimals; nothing when malformed.
std::optional<int> ParseQuality(std::string_view text) {
    text = TrimBlanks(text);
    if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
    int whole = text[0] - '0';
    int thousandths = 0;
    if (text.size() > 1) {
        if (text[1] != '.' || text.size() > 5) return std::nullopt;
        int scale = 100;
        for (char c : text.substr(2)) {
            if (c < '0' || c > '9') return std::nullopt;
            thousandths += (c - '0') * scale;
            scale /= 10;
        }
    }
    int value = whole * 1000 + thousandths;
    if (value > 1000) return std::nullopt;
    return value;
}

// One element of the list: the coding and its quality, 1000 when no "q" parameter is given and
// nothing when that parameter is malformed (the element then counts for nothing).
struct TAcceptItem {
    std::string_view Coding;
    std::optional<int> Quality;
};

TAcceptItem ParseItem(std::string_view item) {
    auto semicolon = item.find(';');
    TAcceptItem result{TrimBlanks(item.substr(0, semicolon)), 1000};
    while (semicolon != std::string_view::npos) {
        item.remove_prefix(semicolon + 1);
        semicolon = item.find(';');
        auto param = TrimBlanks(item.substr(0, semicolon));
        if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=')
            result.Quality = ParseQuality(param.substr(2));
    }
    return result;
}

// Compresses the body as it passes once the headers hook has switched it on; until then, and
// when it stays off, every byte passes unchanged.
class TCompressFilter : public IHttpBodyFilter {
public:
    explicit TCompressFilter(std::string coding) : FCoding(std::move(coding)) {}
    ~TCompressFilter() override {
        if (FResponse && !FReplay) deflateEnd(&FStream);
    }
    TCompressFilter(const TCompressFilter&) = delete;
    TCompressFilter& operator=(const TCompressFilter&) = delete;

    const std::string& Coding() const { return FCoding; }

    // Switches compression on for response, which owns this filter and outlives it. Called while
    // the response still tells the length of the body as it is.
    void Activate(const THttpResponse& response) {
        if (FResponse) return;
        const int64_t length = response.ContentLength();
        if (response.CodedCopies() && length >= 0 && length <= CODED_COPY_LIMIT) {
            FCopies = response.CodedCopies();
            FReplay = FCopies->Find(FCoding);
            if (FReplay) {
                FResponse = &response;
                return;
            }
            FExpected = static_cast<uint64_t>(length);
            FCollected = std::make_shared<std::string>();
        }
        // Window bits 15 plus 16 writes the gzip wrapper; plain 15 the zlib one.
        int windowBits = FCoding == "gzip" ? 15 + 16 : 15;
        if (deflateInit2(&FStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) !=
            Z_OK)
            throw Exception("TCompressMiddleware: could not start the " + FCoding + " compressor");
        FBuffer.resize(OUTPUT_CHUNK);
        FResponse = &response;
    }

    // On while the response still names this coding: an answer that replaces the response after
    // the hook ran (the failure answer, whose headers are cleared) goes out as written.
    bool Active() const override {
        if (!FResponse) return false;
        auto encoding = FResponse->Headers().Get("Content-Encoding");
        return encoding && *encoding == FCoding;
    }

    void Write(std::string_view data, const std::function<void(std::string_view)>& out) override {
        if (!Active()) {
            out(data);
            return;
        }
        if (FReplay) return; // the kept copy stands for these bytes
        FTaken += data.size();
        if (!data.empty()) Deflate(data, Z_NO_FLUSH, out);
    }

    void Finish(const std::function<void(std::string_view)>& out) override {
        if (FFinished || !Active()) return;
        FFinished = true;
        if (FReplay) {
            if (!FReplay->empty()) out(*FReplay);
            return;
        }
        Deflate({}, Z_FINISH, out);
        // Kept only when the whole body passed: a file cut short is not what the copy would stand for.
        if (FCollected && FTaken == FExpected) FCopies->Keep(FCoding, std::move(FCollected));
    }

    bool ReplacesBody() const override { return FReplay != nullptr && Active(); }

private:
    void Deflate(std::string_view data, int flush, const std::function<void(std::string_view)>& out) {
        FStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        FStream.avail_in = static_cast<uInt>(data.size());
        do {
            FStream.next_out = reinterpret_cast<Bytef*>(FBuffer.data());
            FStream.avail_out = static_cast<uInt>(FBuffer.size());
            int rc = deflate(&FStream, flush);
            if (rc == Z_STREAM_ERROR) throw Exception("TCompressMiddleware: the compressor failed");
            size_t produced = FBuffer.size() - FStream.avail_out;
            if (produced == 0) continue;
            if (FCollected) FCollected->append(FBuffer.data(), produced);
            out(std::string_view(FBuffer.data(), produced));
        } while (FStream.avail_out == 0);
    }

    std::string FCoding;
    z_stream FStream{};
    const THttpResponse* FResponse = nullptr; // set once compression is switched on
    bool FFinished = false;
    std::string FBuffer; // allocated only once compression is switched on
    // With a body whose owner keeps coded copies: the copy given out instead of coding, or the one
    // being made (FTaken of the FExpected bytes coded so far).
    std::shared_ptr<const IHttpCodedCopies> FCopies;
    std::shared_ptr<const std::string> FReplay;
    std::shared_ptr<std::string> FCollected;
    uint64_t FExpected = 0, FTaken = 0;
};

} // namespace

std::string ChooseContentEncoding(std::string_view acceptEncoding) {
    std::array<std::optional<int>, CODINGS.size()> exact{};
    std::optional<int> wildcard;
    for (auto element : SplitFieldList(acceptEncoding)) {
        TAcceptItem item = ParseItem(element);
        if (!item.Quality) continue;
        if (item.Coding == "*") wildcard = item.Quality;
        for (size_t i = 0; i < CODINGS.size(); ++i)
            if (SameText(item.Coding, CODINGS[i])) exact[i] = item.Quality;
    }
    int best = -1;
    int bestQuality = 0;
    for (size_t i = 0; i < CODINGS.size(); ++i) {
        // A coding named in the list takes its own quality; otherwise "*" speaks for it.
        int quality = exact[i].value_or(wildcard.value_or(0));
        if (quality > bestQuality) {
            best = static_cast<int>(i);
            bestQuality = quality;
        }
    }
    return best < 0 ? std::string() : std::string(CODINGS[best]);
}

bool IsCompressibleType(std::string_view contentType) {
    // The media type without its parameters ("; charset=utf-8").
    std::string type = LowerCase(TrimBlanks(contentType.substr(0, contentType.find(';'))));
    return type.starts_with("text/") || type.ends_with("+json") || type.ends_with("+xml") ||
           type == "application/javascript" || type == "application/json" || type == "application/xml" ||
           type == "application/wasm";
}

bool ShouldCompress(const THttpResponse& response) {
    int status = response.StatusCode();
    // These answers never carry a body, so a compressed stream would break the framing.
    if (!StatusCarriesBody(status)) return false;
    const THttpHeaders& headers = response.Headers();
    if (!IsCompressibleType(response.ContentType())) return false;
    if (auto cacheControl = headers.Get("Cache-Control");
        cacheControl && SameText(*cacheControl, "no-transform"))
        return false;
    if (headers.Has("Content-Range")) return false;
    int64_t length = response.ContentLength();
    if (length >= 0 && length < TCompressMiddleware::DEFAULT_THRESHOLD) return false;
    auto encoding = headers.Get("Content-Encoding");
    return !encoding || encoding->empty() || SameText(*encoding, "identity");
}

void TCompressMiddleware::ProcessRequest(THttpContext& context, const THttpNext& next) {
    const THttpRequest& request = context.Request;
    const auto* acceptEncoding = request.Headers.Find("Accept-Encoding");
    std::string coding = acceptEncoding ? ChooseContentEncoding(*acceptEncoding) : std::string();
    if (coding.empty() || coding == "identity" || request.Method == "HEAD" ||
        context.Response.IsHeadRequest()) {
        next(context);
        return;
    }
    auto filter = std::make_shared<TCompressFilter>(std::move(coding));
    context.Response.AddBodyFilter(filter);
    // The response owns the filter; should it drop its filters (a reset), the hook finds none to switch on.
    context.Response.AddHeaderHook([weak = std::weak_ptr<TCompressFilter>(filter)](THttpResponse& response) {
        auto filter = weak.lock();
        if (!filter || !ShouldCompress(response)) return;
        filter->Activate(response);
        response.Headers().Set("Content-Encoding", filter->Coding());
        response.SetContentLength(-1);
        AddToVary(response.Headers(), "Accept-Encoding");
        // The compressed bytes are not those a strong tag names; a weak tag still validates them.
        if (auto etag = response.Headers().Get("ETag"); etag && !etag->starts_with("W/"))
            response.Headers().Set("ETag", "W/" + *etag);
    });
    next(context);
}
