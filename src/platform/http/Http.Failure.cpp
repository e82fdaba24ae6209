/*
 * Reduces a failure to a kind and a message, and builds the plain-text 500 answer from the two.
 */
#include "platform/http/Http.Failure.h"

#include "platform/os/Os.Exception.h"

THttpFailure DescribeFailure(const std::exception& failure) {
    if (const auto* own = dynamic_cast<const Exception*>(&failure)) return {own->ClassName(), own->Message()};
    return {"Exception", failure.what()};
}

THttpFailure DescribeCurrentFailure() {
    try {
        // Rethrows the exception being handled to recover its type; with none in progress this
        // ends the program through std::terminate.
        throw;
    } catch (const std::exception& failure) {
        return DescribeFailure(failure);
    } catch (...) {
        return {"Exception", "Unknown failure"};
    }
}

THttpFailureAnswer FailureAnswer(const THttpFailure& failure) {
    return {500, "text/plain", "Exception Class: " + failure.Kind + " \r\nMessage: " + failure.Message};
}
