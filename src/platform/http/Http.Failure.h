#pragma once

#include <exception>
#include <string>

// What is said about a failure: its kind name and its message. The system's own exceptions give
// their class name ("EInOutError"); every other failure counts as the kind "Exception".
struct THttpFailure {
    std::string Kind;
    std::string Message;
};

THttpFailure DescribeFailure(const std::exception& failure);
// The failure being handled; only inside a catch block. A thrown value that is no std::exception
// is ("Exception", "Unknown failure").
THttpFailure DescribeCurrentFailure();

// The answer to a failure that escaped a server's whole chain before the headers went out.
struct THttpFailureAnswer {
    int Status = 500;
    std::string ContentType;
    std::string Body;
};

THttpFailureAnswer FailureAnswer(const THttpFailure& failure);
