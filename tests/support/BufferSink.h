#pragma once

#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "platform/http/Http.Response.h"

// An IHttpResponseSink that keeps everything in memory: the status and headers as they were when
// they went out, the body bytes, and how often each call came. File bodies are read into Body.
class TBufferSink : public IHttpResponseSink {
public:
    void SendHeaders(const THttpHead& head) override {
        ++HeaderCalls;
        StatusCode = head.StatusCode;
        StatusReason = head.StatusReason;
        Headers = head.Headers;
    }
    void SendBody(std::string_view data) override {
        ++BodyCalls;
        Body.append(data);
    }
    void SendFile(int fd, uint64_t offset, uint64_t length, const THttpKeep&) override {
        ++FileCalls;
        std::string chunk(static_cast<size_t>(length), '\0');
        ssize_t got = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(offset));
        Body.append(chunk.data(), got > 0 ? static_cast<size_t>(got) : 0);
    }
    void Finish() override { ++FinishCalls; }

    // The header's value as sent, or "" when it was not sent.
    std::string Header(std::string_view name) const { return Headers.Get(name).value_or(std::string()); }

    int StatusCode = 0;
    std::string StatusReason;
    THttpHeaders Headers;
    std::string Body;
    int HeaderCalls = 0;
    int BodyCalls = 0;
    int FileCalls = 0;
    int FinishCalls = 0;
};
