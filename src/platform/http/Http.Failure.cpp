/*
 * Turns exceptions into HTTP error answers in three stages. DescribeFailure or
 * DescribeCurrentFailure reduces an exception to a THttpFailure, FailureAnswer renders that as
 * status, header fields and body in the chosen form, and WriteFailureAnswer puts the result on a
 * response. Both JSON forms share ErrorObject, so they differ only in layout.
 */
#include "platform/http/Http.Failure.h"

#include <boost/json/object.hpp>

#include "platform/http/Http.Response.h"
#include "platform/json/Json.Writer.h"
#include "platform/os/Os.Exception.h"

namespace {

constexpr const char* JSON_TYPE = "application/json";
constexpr const char* TEXT_TYPE = "text/plain";

bool IsCapital(char c) {
    return c >= 'A' && c <= 'Z';
}

boost::json::object ErrorObject(const std::string& code, const std::string& message,
                                const std::vector<std::pair<std::string, std::string>>& fields) {
    boost::json::object error;
    error["code"] = code;
    error["message"] = message;
    // Assigned last, so a field named "code" or "message" replaces the value set above.
    for (const auto& [name, value] : fields)
        error[name] = value;
    boost::json::object body;
    body["error"] = std::move(error);
    return body;
}

} // namespace

std::string ErrorCodeOfKind(const std::string& kind) {
    if (kind.size() > 1 && kind[0] == 'E' && IsCapital(kind[1])) return kind.substr(1);
    return kind;
}

THttpFailure DescribeFailure(const std::exception& failure) {
    THttpFailure described;
    if (const auto* own = dynamic_cast<const Exception*>(&failure)) {
        described.Kind = own->ClassName();
        described.Message = own->Message();
    } else {
        described.Kind = "Exception";
        described.Message = failure.what();
    }
    described.Code = ErrorCodeOfKind(described.Kind);
    return described;
}

THttpFailure DescribeCurrentFailure() {
    try {
        // Rethrows the exception in flight to sort it by type; with none in flight, a bare throw
        // ends the process through std::terminate.
        throw;
    } catch (const std::exception& failure) {
        return DescribeFailure(failure);
    } catch (...) {
        return {"Exception", "Unknown failure", 500, "Exception", {}};
    }
}

std::string ErrorBody(const std::string& code, const std::string& message,
                      const std::vector<std::pair<std::string, std::string>>& fields) {
    return JsonWrite(ErrorObject(code, message, fields), {.Indent = 4});
}

THttpFailureAnswer FailureAnswer(const THttpFailure& failure, THttpFailureForm form, bool headRequest) {
    switch (form) {
    case THttpFailureForm::ServiceJson:
        return {failure.Status, failure.Headers, JSON_TYPE,
                ErrorBody(failure.Code, failure.Message, failure.Fields)};
    case THttpFailureForm::CompactJson:
        return {failure.Status, failure.Headers, JSON_TYPE,
                JsonWrite(ErrorObject(failure.Code, failure.Message, failure.Fields))};
    // The failure's own status and header fields are not used here: one described with 404 still
    // goes out as 500.
    case THttpFailureForm::Plain500:
        return {500, {}, TEXT_TYPE, "Exception Class: " + failure.Kind + " \r\nMessage: " + failure.Message};
    // Only this form looks at headRequest; the others return their body for HEAD too.
    case THttpFailureForm::Unauthorized:
        return {
            401, {{"www-authenticate", "Bearer"}}, TEXT_TYPE, headRequest ? std::string() : failure.Message};
    }
    // Reached only by a value outside the enumerators, since each case returns.
    return {};
}

void WriteFailureAnswer(THttpResponse& response, const THttpFailureAnswer& answer) {
    response.SetStatusCode(answer.Status);
    for (const auto& [name, value] : answer.Headers)
        response.Headers().Set(name, value);
    response.SetContent(answer.Body, answer.ContentType);
}
