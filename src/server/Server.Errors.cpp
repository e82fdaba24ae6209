#include "server/Server.Errors.h"

#include <boost/json/object.hpp>

#include "platform/json/JsonWriter.h"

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
    if (kind.size() > 1 && kind[0] == 'E' && IsCapital(kind[1])) return kind.substr(1);
    return kind;
}

TErrorAnswer ErrorAnswerOf(const std::exception& failure) {
    TErrorAnswer answer;
    answer.Message = failure.what();
    const auto* own = dynamic_cast<const Exception*>(&failure);
    answer.Code = ErrorCodeOfKind(own ? own->ClassName() : "Exception");
    if (const auto* http = dynamic_cast<const EHttpException*>(&failure)) {
        answer.Status = http->StatusCode();
        if (!http->ErrorCode().empty())
            answer.Code = http->ErrorCode();
        else if (answer.Code.starts_with("Http"))
            answer.Code = answer.Code.substr(4);
    }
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
