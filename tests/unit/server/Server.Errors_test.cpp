/*
 * Throws one failure after another, catches it as std::exception and checks the HTTP status, code
 * and message that ErrorAnswerOf makes of it. The table covers failures with a status of their
 * own, failures without one, and one from outside the Exception hierarchy. The two classes
 * declared here show how the code follows from the class name handed to the base constructor.
 */
#include "server/Server.Errors.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace {

// The code "DatabaseError" is the class name passed here without its leading E.
class EDatabaseError : public Exception {
public:
    explicit EDatabaseError(std::string message) : Exception(std::move(message), "EDatabaseError") {}
};

// The code argument is empty, so the code comes from the class name: "EHttpGone" loses "EHttp" and
// becomes "Gone".
class EHttpGone : public EHttpException {
public:
    EHttpGone() : EHttpException(410, "gone", "", "EHttpGone") {}
};

TEST(Errors, FailuresMapToStatusAndCode) {
    // The statuses 0, 99, 100, 101 and 1000 cannot end an answer as a final three-digit status and
    // become 500, while the unusual 999 is kept. "Eoops" stays whole because a lower-case letter
    // follows its E.
    struct Case {
        std::function<void()> raise;
        int status;
        const char* code;
        const char* message;
    } cases[] = {
        {[] { throw EHttpException(409, "conflict"); }, 409, "Exception", "conflict"},
        {[] { throw EHttpException(422, "bad", "MyCode"); }, 422, "MyCode", "bad"},
        {[] { throw EHttpUnauthorized("Invalid username or password"); }, 401, "Unauthorized",
         "Invalid username or password"},
        {[] { throw EHttpGone(); }, 410, "Gone", "gone"},
        {[] { throw EHttpException(99, "low"); }, 500, "Exception", "low"},
        {[] { throw EHttpException(101, "interim"); }, 500, "Exception", "interim"},
        {[] { throw EHttpException(1000, "too long"); }, 500, "Exception", "too long"},
        {[] { throw EHttpException(999, "odd but final"); }, 999, "Exception", "odd but final"},
        {[] { throw EHttpException(0, "zero"); }, 500, "Exception", "zero"},
        {[] { throw EHttpException(100, "continue"); }, 500, "Exception", "continue"},
        {[] { throw EDatabaseError("no connection"); }, 500, "DatabaseError", "no connection"},
        {[] { throw Exception("plain"); }, 500, "Exception", "plain"},
        {[] { throw EConvertError("nan"); }, 500, "ConvertError", "nan"},
        {[] { throw Exception("odd", "Eoops"); }, 500, "Eoops", "odd"},
        {[] { throw std::runtime_error("outside"); }, 500, "Exception", "outside"},
    };
    for (const auto& c : cases) {
        try {
            c.raise();
            // Reached only when raise returns normally; it records a failure and the loop goes on
            // to the next case.
            ADD_FAILURE() << "nothing raised";
        } catch (const std::exception& e) {
            TErrorAnswer answer = ErrorAnswerOf(e);
            EXPECT_EQ(answer.Status, c.status) << c.message;
            EXPECT_EQ(answer.Code, c.code) << c.message;
            EXPECT_EQ(answer.Message, c.message);
        }
    }
}

TEST(Errors, ServiceFailuresAreCaughtAsExceptions) {
    try {
        // Thrown as the derived type and caught as Exception, as a general handler would; the
        // class name must survive that.
        throw EHttpUnauthorized("x");
    } catch (const Exception& e) {
        EXPECT_EQ(e.ClassName(), "EHttpUnauthorized");
    }
}

} // namespace
