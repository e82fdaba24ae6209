/*
 * Turns a failure into the status, code, message and header fields of an error answer, and writes
 * the JSON error body. The failure being handled is rethrown to learn its type; one derived from
 * std::exception goes through ErrorAnswerOf, where only an EHttpException can replace the default
 * status of 500 and add header fields.
 */
#include "server/Server.Errors.h"

#include <boost/json/object.hpp>

#include "platform/http/Http.Failure.h"
#include "platform/json/Json.Writer.h"

namespace {

bool IsCapital(char c) {
    return c >= 'A' && c <= 'Z';
}

// A failure answer needs a final, three-digit status: below 100 there is none, 1xx statuses are
// interim answers that cannot carry the error body, and from 1000 on the status line breaks.
bool IsFinalAnswerStatus(int status) {
    return status >= 200 && status <= 999;
}

} // namespace

std::string ErrorCodeOfKind(const std::string& kind) {
    // The size test guards kind[1], so a bare "E" comes back unchanged.
    if (kind.size() > 1 && kind[0] == 'E' && IsCapital(kind[1])) return kind.substr(1);
    return kind;
}

TErrorAnswer ErrorAnswerOfCurrentFailure() {
    try {
        // Rethrowing with no exception in flight calls std::terminate, hence the catch-block rule.
        throw;
    } catch (const std::exception& failure) {
        return ErrorAnswerOf(failure);
    } catch (...) {
        const THttpFailure described = DescribeCurrentFailure();
        return {500, ErrorCodeOfKind(described.Kind), described.Message, {}};
    }
}

TErrorAnswer ErrorAnswerOf(const std::exception& failure) {
    const THttpFailure described = DescribeFailure(failure);
    TErrorAnswer answer;
    answer.Message = described.Message;
    answer.Code = ErrorCodeOfKind(described.Kind);
    if (const auto* http = dynamic_cast<const EHttpException*>(&failure)) {
        answer.Status = http->StatusCode();
        answer.Headers = http->Headers();
        if (!http->ErrorCode().empty())
            answer.Code = http->ErrorCode();
        else if (answer.Code.starts_with("Http"))
            answer.Code = answer.Code.substr(4);
    }
    // Only the status is replaced: a raised 150 or 1000 goes out as 500 with its own code, message
    // and header fields.
    if (!IsFinalAnswerStatus(answer.Status)) answer.Status = 500;
    return answer;
}

std::string ErrorBody(const std::string& code, const std::string& message) {
    boost::json::object error;
    error["code"] = code;
    error["message"] = message;
    boost::json::object body;
    body["error"] = std::move(error);
    return JsonWrite(body, {.Indent = 4});
}
