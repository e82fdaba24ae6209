#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/Server.Contracts.h"
#include "server/Server.OperationContext.h"
#include "services/Auth.Service.h"

// What the auth service's operations of the signed-in user (those that take the bearer token of
// Login: the second factor's enrolment, the sessions) share in their declarations and answers.

// Their 401: the token is missing, invalid, expired or taken back.
inline const TErrorDoc BEARER_401 = {401, "No bearer token, or one that is invalid, expired or taken back.",
                                     "Unauthorized", "Unauthorized"};

// Declares such an operation as ServiceOperation does, with its summary and description. The
// documents declare the bearer scheme for it (NeedsToken); the description ends with a note that
// says it in words.
template <class R, class... A>
TServiceOperationDecl<IAuthService>
BearerOperation(std::string name, R (IAuthService::*fn)(A...), std::vector<std::string> parameters,
                std::string method, const std::string& summary, const std::string& description) {
    auto op = ServiceOperation(std::move(name), fn, std::move(parameters), std::move(method));
    op.Doc.Summary = summary;
    op.Doc.Description = description + " Send the token of Login as `Authorization: Bearer <token>`.";
    op.Doc.NeedsToken = true;
    return op;
}

// A new object to answer, owned by the operation's context when there is one.
inline std::shared_ptr<TJSONObject> NewAnswer(TOperationContext* context) {
    auto answer = std::make_shared<TJSONObject>();
    if (context) context->ManagedObjects.Add(answer);
    return answer;
}
