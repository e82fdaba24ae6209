#include "server/Server.Errors.h"

namespace {

// A failure answer needs a final, three-digit status: below 100 there is none, 1xx statuses are
// interim answers that cannot carry the error body, and from 1000 on the status line breaks.
bool IsFinalAnswerStatus(int status) {
    return status >= 200 && status <= 999;
}

} // namespace

TErrorAnswer ErrorAnswerOfCurrentFailure() {
    try {
        throw;
    } catch (const std::exception& failure) {
        return ErrorAnswerOf(failure);
    } catch (...) {
        return DescribeCurrentFailure();
    }
}

TErrorAnswer ErrorAnswerOf(const std::exception& failure) {
    TErrorAnswer answer = DescribeFailure(failure);
    if (const auto* http = dynamic_cast<const EHttpException*>(&failure)) {
        answer.Status = http->StatusCode();
        answer.Headers = http->Headers();
        answer.Fields = http->Fields();
        if (!http->ErrorCode().empty())
            answer.Code = http->ErrorCode();
        else if (answer.Code.starts_with("Http"))
            answer.Code = answer.Code.substr(4);
    }
    if (!IsFinalAnswerStatus(answer.Status)) answer.Status = 500;
    return answer;
}
