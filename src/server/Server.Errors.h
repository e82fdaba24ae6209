#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/Http.Failure.h"
#include "platform/os/Os.Exception.h"

// An HTTP failure raised by service code: the host answers it with its status and an error body
// {"error": {"code": ..., "message": ...}}. Without an explicit code the code is the kind name
// without its leading "E" and then without "Http" ("Exception" here, "Unauthorized" for
// EHttpUnauthorized).
class EHttpException : public Exception {
public:
    EHttpException(int status, std::string message, std::string code = "")
        : EHttpException(status, std::move(message), std::move(code), "EHttpException") {}

    int StatusCode() const noexcept { return FStatusCode; }
    // The code the raiser supplied, or empty.
    const std::string& ErrorCode() const noexcept { return FErrorCode; }
    // Header fields the answer carries besides the error body (for example Retry-After).
    const std::vector<std::pair<std::string, std::string>>& Headers() const noexcept { return FHeaders; }
    EHttpException& AddHeader(std::string name, std::string value) {
        FHeaders.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    // Members the error object carries after code and message.
    const std::vector<std::pair<std::string, std::string>>& Fields() const noexcept { return FFields; }
    EHttpException& AddField(std::string name, std::string value) {
        FFields.emplace_back(std::move(name), std::move(value));
        return *this;
    }

protected:
    // For derived failures: kind is their own type name, e.g. "EHttpUnauthorized".
    EHttpException(int status, std::string message, std::string code, std::string kind)
        : Exception(std::move(message), std::move(kind)), FStatusCode(status), FErrorCode(std::move(code)) {}

private:
    int FStatusCode;
    std::string FErrorCode;
    std::vector<std::pair<std::string, std::string>> FHeaders;
    std::vector<std::pair<std::string, std::string>> FFields;
};

// 401 with a message.
class EHttpUnauthorized : public EHttpException {
public:
    explicit EHttpUnauthorized(std::string message)
        : EHttpException(401, std::move(message), "", "EHttpUnauthorized") {}
};

// How the host answers a failure: status, error code, message and any extra header fields (and
// the kind), written in the ServiceJson form of Http.Failure.
using TErrorAnswer = THttpFailure;

// The answer to any failure: EHttpException keeps its status (below 100 answered as 500), code and
// header fields;
// every other failure is 500 with the code of its kind. A failure from outside the system's own
// hierarchy counts as the kind "Exception".
TErrorAnswer ErrorAnswerOf(const std::exception& failure);
// The same for the failure being handled; only inside a catch block.
TErrorAnswer ErrorAnswerOfCurrentFailure();
