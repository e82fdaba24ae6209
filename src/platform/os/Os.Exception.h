#pragma once

#include <cstring>
#include <exception>
#include <string>

// The one base of every failure the system raises. Besides its message it carries a kind name,
// the name of the failure's type as clients see it in error bodies (for example "EDatabaseError",
// "EHttpException"); code that catches `Exception` catches every failure of the system.
class Exception : public std::exception {
public:
    explicit Exception(std::string message, std::string kind = "Exception")
        : FMessage(std::move(message)), FKind(std::move(kind)) {}

    const std::string& Message() const noexcept { return FMessage; }
    const std::string& ClassName() const noexcept { return FKind; }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
    std::string FKind;
};

// A failure to read or write a file or a stream.
class EInOutError : public Exception {
public:
    explicit EInOutError(std::string message) : Exception(std::move(message), "EInOutError") {}
};

// A text that should hold a number does not.
class EConvertError : public Exception {
public:
    explicit EConvertError(std::string message) : Exception(std::move(message), "EConvertError") {}
};

// A failure reported by the operating system (a system call that did not succeed).
class EOSError : public Exception {
public:
    explicit EOSError(std::string message) : Exception(std::move(message), "EOSError") {}
};

// The system's text for an errno value, as strerror gives it, but safe from any thread: strerror
// may write a buffer shared by every thread.
inline std::string ErrorText(int error) {
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer); // the GNU form: the text, in buffer or static
}
