#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

class THttpResponse;

// The one place where a failure becomes an answer: every server describes a failure as a
// THttpFailure and writes it in the form it answers with.

// What is said about a failure: its kind name and message, and what the answer carries besides:
// the status, the code of the JSON forms and extra header fields. The system's own exceptions give
// their class name ("EInOutError"); every other failure counts as the kind "Exception".
struct THttpFailure {
    std::string Kind;
    std::string Message;
    int Status = 500;
    std::string Code;
    std::vector<std::pair<std::string, std::string>> Headers;
    // Members of the JSON forms' error object after code and message (a challenge, say).
    std::vector<std::pair<std::string, std::string>> Fields = {};
};

// The code that names a kind of failure: the kind name without its leading "E" when its second
// letter is a capital ("EDatabaseError" gives "DatabaseError"), else the whole name ("Exception").
std::string ErrorCodeOfKind(const std::string& kind);

// Kind, message and the code of the kind; status 500, no header fields.
THttpFailure DescribeFailure(const std::exception& failure);
// The failure being handled; only inside a catch block. A thrown value that is no std::exception
// is ("Exception", "Unknown failure").
THttpFailure DescribeCurrentFailure();

// The forms in which the servers answer a failure.
enum class THttpFailureForm {
    // The REST host's error: the failure's status and header fields, and
    // {"error": {"code": ..., "message": ...}} indented by four, application/json.
    ServiceJson,
    // The access-log step's error: the failure's status and {"error":{"code":...,"message":...}}
    // on one line, application/json.
    CompactJson,
    // A failure that escaped a server's whole chain: 500, text/plain
    // "Exception Class: <kind> \r\nMessage: <message>".
    Plain500,
    // The token step's refusal: 401, "www-authenticate: Bearer" and the message as text/plain, an
    // empty body for HEAD.
    Unauthorized,
};

struct THttpFailureAnswer {
    int Status = 500;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string ContentType;
    std::string Body;
};

THttpFailureAnswer FailureAnswer(const THttpFailure& failure, THttpFailureForm form,
                                 bool headRequest = false);

// Sets the answer's status, its header fields (replacing fields of the same name) and its content
// on a response whose headers have not gone out.
void WriteFailureAnswer(THttpResponse& response, const THttpFailureAnswer& answer);

// The body of the ServiceJson form.
std::string ErrorBody(const std::string& code, const std::string& message,
                      const std::vector<std::pair<std::string, std::string>>& fields = {});
