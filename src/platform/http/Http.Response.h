#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "platform/http/Http.Headers.h"
#include "platform/http/Http.Sinks.h"

// A writer that stands in front of the response body and may change the bytes (the compression
// step's). It decides in a response-headers hook whether it is active; an inactive filter passes
// every byte on unchanged.
class IHttpBodyFilter {
public:
    virtual ~IHttpBodyFilter() = default;
    virtual bool Active() const = 0;
    // Transforms data and hands the result to out; Finish flushes what it holds back.
    virtual void Write(std::string_view data, const std::function<void(std::string_view)>& out) = 0;
    virtual void Finish(const std::function<void(std::string_view)>& out) = 0;
    // Whether the filter gives out bytes made before in place of the body, so that the body need
    // not be read at all (it then ignores what Write hands it and gives them out at Finish).
    virtual bool ReplacesBody() const { return false; }
};

// Copies of one body in other codings, made once and kept by whoever owns the body (the static
// server's file cache): a coding filter looks here before it codes the body again. Safe to use from
// several threads at once.
class IHttpCodedCopies {
public:
    virtual ~IHttpCodedCopies() = default;
    // The copy in coding ("gzip", "deflate"), or nothing when none has been kept.
    virtual std::shared_ptr<const std::string> Find(std::string_view coding) const = 0;
    // Keeps copy as the body in coding, unless the owner's bounds leave no room for it.
    virtual void Keep(std::string_view coding, std::shared_ptr<const std::string> copy) const = 0;
};

// A response's body filters, held inside it: a chain registers one or none.
using THttpBodyFilters = boost::container::small_vector<std::shared_ptr<IHttpBodyFilter>, 2>;

// The response of one request. Body bytes are buffered until the response is flushed or completed;
// just before the headers go out the response-headers hooks run, innermost (last registered) first,
// each once. After that the status and headers can no longer change.
class THttpResponse {
public:
    explicit THttpResponse(IHttpResponseSink& sink, bool headRequest = false);

    int StatusCode() const { return FStatusCode; }
    // Also resets the reason to the standard phrase of the code (empty for an unknown code).
    void SetStatusCode(int code);
    const std::string& StatusReason() const { return FStatusReason; }
    void SetStatusReason(std::string reason) { FStatusReason = std::move(reason); }

    THttpHeaders& Headers() { return FHeaders; }
    const THttpHeaders& Headers() const { return FHeaders; }
    std::string ContentType() const;
    void SetContentType(std::string_view type);
    // The Content-Length header as a number, or -1 when it is not set.
    int64_t ContentLength() const;
    void SetContentLength(int64_t length); // -1 removes the header

    // Appends to the body. Buffered bytes beyond an internal limit flush the response.
    void Write(std::string_view data);
    // Replaces the buffered body and sets type and length; for answers known in full.
    void SetContent(std::string body, std::string_view contentType);
    // The same for a text that many answers share (a cached document): the response keeps a
    // reference, and the bytes go out from the shared text without a copy.
    void SetContent(std::shared_ptr<const std::string> body, std::string_view contentType);
    // The body is this open file's bytes; the response owns fd from now on and closes it.
    void SetFileBody(int fd, uint64_t offset, uint64_t length);
    // The same for a descriptor that keep holds open (a cached file's): the response holds keep
    // until the bytes are out and never closes fd.
    void SetFileBody(THttpKeep keep, int fd, uint64_t offset, uint64_t length);
    // Where a coding step may find and keep coded copies of this body; none by default.
    const std::shared_ptr<const IHttpCodedCopies>& CodedCopies() const { return FCodedCopies; }
    void SetCodedCopies(std::shared_ptr<const IHttpCodedCopies> copies) { FCodedCopies = std::move(copies); }
    const std::string& BufferedBody() const { return FSharedBody ? *FSharedBody : FBody; }

    void AddHeaderHook(std::function<void(THttpResponse&)> hook);
    void AddBodyFilter(std::shared_ptr<IHttpBodyFilter> filter);

    bool HeadersSent() const { return FHeadersSent; }
    bool IsHeadRequest() const { return FHead; }
    // Runs the hooks, sends the headers and what is buffered; later writes stream.
    void Flush();
    // The chain is done: sends whatever has not been sent. With the whole body buffered and no
    // Content-Length set, the length is set before the hooks run.
    void Complete();
    bool Completed() const { return FCompleted; }
    // Drops status, headers, body and hooks; only while the headers have not been sent.
    void Reset();

    ~THttpResponse();

private:
    void SendHeadersOnce();
    // Closes the file body's descriptor when the response owns it, and forgets it.
    void DropFileBody();
    void Emit(std::string_view data);

    IHttpResponseSink& FSink;
    bool FHead;
    int FStatusCode = 200;
    std::string FStatusReason = "OK";
    THttpHeaders FHeaders;
    std::string FBody;
    std::shared_ptr<const std::string> FSharedBody; // the body, when it is a shared text (FBody empty)
    int FFileFd = -1;
    THttpKeep FFileKeep; // holds FFileFd open when the response does not own it
    std::shared_ptr<const IHttpCodedCopies> FCodedCopies;
    uint64_t FFileOffset = 0;
    uint64_t FFileLength = 0;
    // Held inside the response: the few that a chain registers cost no allocation for the list.
    boost::container::small_vector<std::function<void(THttpResponse&)>, 4> FHooks;
    THttpBodyFilters FFilters; // outermost first
    bool FHeadersSent = false;
    bool FCompleted = false;
};
