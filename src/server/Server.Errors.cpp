#include "server/Server.Errors.h"

#include <boost/json/object.hpp>

#include "platform/json/JsonWriter.h"

namespace {

bool IsCapital(char c) {
    return c >= 'A' && c <= 'Z';
}

// The lowest status that is an answer; anything below is answered as a server failure.
constexpr int MIN_ANSWER_STATUS = 100;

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
    if (answer.Status < MIN_ANSWER_STATUS) answer.Status = 500;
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
