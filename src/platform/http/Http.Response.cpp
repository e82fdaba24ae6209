/*
 * Collects an answer and hands it to a sink in order: the head once, the body through the active
 * filters, then the end. Until the head goes, the body waits as own text, shared text or a file
 * range, and setting one drops the others. Small answers stay buffered until Complete, so their
 * length can still go into the head. Once the head is out, replacing the body or resetting throws,
 * and Write passes its bytes straight on.
 */
#include "platform/http/Http.Response.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <utility>

#include "platform/http/Http.HeadCheck.h"
#include "platform/http/Http.Status.h"

namespace {

// Written body bytes beyond this go out at once, so a large body never sits whole in memory.
constexpr size_t RESPONSE_BUFFER_LIMIT = 256 * 1024;
// A file body passes through an active body filter in pieces of this size.
constexpr size_t FILE_CHUNK_SIZE = 1024 * 1024;

// Hands data to the first active filter from index on; what the last one gives goes to the sink.
void PassOn(const THttpBodyFilters& filters, size_t index, std::string_view data, IHttpResponseSink& sink) {
    while (index < filters.size() && !filters[index]->Active())
        ++index;
    if (index == filters.size()) {
        if (!data.empty()) sink.SendBody(data);
        return;
    }
    filters[index]->Write(data, [&](std::string_view out) { PassOn(filters, index + 1, out, sink); });
}

// Flushes the filters in order, so what one holds back still passes through those after it.
void FinishFilters(const THttpBodyFilters& filters, IHttpResponseSink& sink) {
    for (size_t i = 0; i < filters.size(); ++i)
        if (filters[i]->Active())
            filters[i]->Finish([&](std::string_view out) { PassOn(filters, i + 1, out, sink); });
}

bool StatusAllowsBody(int code) {
    return code >= 200 && code != 204 && code != 304;
}

} // namespace

THttpResponse::THttpResponse(IHttpResponseSink& sink, bool headRequest) : FSink(sink), FHead(headRequest) {}

THttpResponse::~THttpResponse() {
    DropFileBody();
}

void THttpResponse::DropFileBody() {
    // A descriptor that came with a keep belongs to the keep's holder; only a bare one is closed
    // here.
    if (FFileFd >= 0 && !FFileKeep) ::close(FFileFd);
    FFileFd = -1;
    FFileKeep.reset();
}

void THttpResponse::SetStatusCode(int code) {
    FStatusCode = code;
    FStatusReason = StandardReason(code);
}

std::string THttpResponse::ContentType() const {
    return FHeaders.Get("Content-Type").value_or(std::string());
}

void THttpResponse::SetContentType(std::string_view type) {
    FHeaders.Set("Content-Type", type);
}

int64_t THttpResponse::ContentLength() const {
    const auto* value = FHeaders.Find("Content-Length");
    return value ? ParseContentLength(*value) : -1;
}

void THttpResponse::SetContentLength(int64_t length) {
    if (length < 0)
        FHeaders.Remove("Content-Length");
    else
        FHeaders.Set("Content-Length", std::to_string(length));
}

void THttpResponse::Write(std::string_view data) {
    if (FCompleted || FFileFd >= 0) throw Exception("The response takes no further body bytes");
    if (FHeadersSent) {
        Emit(data);
        return;
    }
    if (FSharedBody) FBody = *std::exchange(FSharedBody, nullptr); // the shared text stays as it is
    FBody.append(data);
    // The head goes out with this flush, without a length unless one was set, as the total is not
    // known yet. 262144 bytes still wait; one more sends them.
    if (FBody.size() > RESPONSE_BUFFER_LIMIT) Flush();
}

void THttpResponse::SetContent(std::string body, std::string_view contentType) {
    if (FHeadersSent) throw Exception("The response headers have already been sent");
    DropFileBody();
    FSharedBody.reset();
    FBody = std::move(body);
    SetContentType(contentType);
    SetContentLength(static_cast<int64_t>(FBody.size()));
}

void THttpResponse::SetContent(std::shared_ptr<const std::string> body, std::string_view contentType) {
    if (!body) return SetContent(std::string(), contentType);
    // This call clears the shared text and sets length 0, so the real length and the text must
    // follow it.
    SetContent(std::string(), contentType);
    SetContentLength(static_cast<int64_t>(body->size()));
    FSharedBody = std::move(body);
}

void THttpResponse::SetFileBody(int fd, uint64_t offset, uint64_t length) {
    // The descriptor is the response's from the call on, so it is closed even when the call is
    // refused.
    if (FHeadersSent) {
        ::close(fd);
        throw Exception("The response headers have already been sent");
    }
    DropFileBody();
    FFileFd = fd;
    FFileOffset = offset;
    FFileLength = length;
    FBody.clear();
    FSharedBody.reset();
    SetContentLength(static_cast<int64_t>(length));
}

void THttpResponse::SetFileBody(THttpKeep keep, int fd, uint64_t offset, uint64_t length) {
    // Checked here first because the call below would close the descriptor, which belongs to the
    // keep. The keep is set after that call, as DropFileBody inside it clears the old one.
    if (FHeadersSent) throw Exception("The response headers have already been sent");
    SetFileBody(fd, offset, length);
    FFileKeep = std::move(keep);
}

void THttpResponse::AddHeaderHook(std::function<void(THttpResponse&)> hook) {
    FHooks.push_back(std::move(hook));
}

void THttpResponse::AddBodyFilter(std::shared_ptr<IHttpBodyFilter> filter) {
    FFilters.push_back(std::move(filter));
}

void THttpResponse::SendHeadersOnce() {
    if (FHeadersSent) return;
    // Innermost first; a hook that registers another hook gets it run in the same pass.
    while (!FHooks.empty()) {
        // Taken off the list before it runs, since a hook may add to the list: with A and then B
        // registered, B runs first, and a C it adds runs before A.
        auto hook = std::move(FHooks.back());
        FHooks.pop_back();
        hook(*this);
    }
    // Set after the hooks, which may still change headers and body, and before the sink is called,
    // so a failed send is not followed by a second head.
    FHeadersSent = true;
    FSink.SendHeaders(THttpHead{FStatusCode, FStatusReason, ContentLength(), FHeaders, FHead});
}

void THttpResponse::Emit(std::string_view data) {
    if (FHead || !StatusAllowsBody(FStatusCode)) return;
    PassOn(FFilters, 0, data, FSink);
}

void THttpResponse::Flush() {
    SendHeadersOnce();
    if (FSharedBody) {
        const std::shared_ptr<const std::string> body = std::move(FSharedBody);
        if (!body->empty()) Emit(*body);
    }
    if (!FBody.empty()) {
        std::string body;
        body.swap(FBody);
        Emit(body);
    }
}

void THttpResponse::Complete() {
    if (FCompleted) return;
    // Five buffered bytes get length 5, on a HEAD request too. This comes before the flush because
    // the head takes its length from the headers.
    if (!FHeadersSent && FFileFd < 0 && ContentLength() < 0 && StatusAllowsBody(FStatusCode))
        SetContentLength(static_cast<int64_t>(BufferedBody().size()));
    Flush();
    if (FFileFd >= 0 && !FHead && StatusAllowsBody(FStatusCode)) {
        bool filtered = false, replaced = false;
        for (const auto& filter : FFilters)
            if (filter->Active()) {
                filtered = true;
                replaced = replaced || filter->ReplacesBody();
            }
        // With no active filter the sink sends straight from the descriptor. When a filter
        // replaces the body, the file is left unread and FinishFilters collects what the filter
        // gives. Otherwise the file is read in pieces: 2.5 MiB gives 1, 1 and 0.5.
        if (!filtered) {
            FSink.SendFile(FFileFd, FFileOffset, FFileLength, FFileKeep);
        } else if (!replaced) {
            std::string chunk;
            uint64_t done = 0;
            while (done < FFileLength) {
                chunk.resize(static_cast<size_t>(std::min<uint64_t>(FILE_CHUNK_SIZE, FFileLength - done)));
                // pread leaves the descriptor's own position alone, so responses sharing one
                // through a keep do not disturb each other.
                ssize_t got =
                    ::pread(FFileFd, chunk.data(), chunk.size(), static_cast<off_t>(FFileOffset + done));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0)
                    throw EInOutError(got < 0
                                          ? std::string("Could not read the file body: ") + ErrorText(errno)
                                          : std::string("The file body ended early"));
                Emit(std::string_view(chunk.data(), static_cast<size_t>(got)));
                done += static_cast<uint64_t>(got);
            }
        }
    }
    if (!FHead && StatusAllowsBody(FStatusCode)) FinishFilters(FFilters, FSink);
    FSink.Finish();
    FCompleted = true;
    DropFileBody();
}

void THttpResponse::Reset() {
    if (FHeadersSent) throw Exception("The response headers have already been sent");
    // Hooks and filters go too, so those wanted on the new answer must be added again.
    SetStatusCode(200);
    FHeaders.Clear();
    FBody.clear();
    FSharedBody.reset();
    DropFileBody();
    FCodedCopies.reset();
    FHooks.clear();
    FFilters.clear();
}
