#pragma once

#include <vector>

#include "server/Server.Contracts.h"
#include "services/Auth.Service.h"

// The auth service's operations on the signed-in user's sessions (Sessions, EndSession, LogoutAll)
// with their documents, after the given ones.
std::vector<TServiceOperationDecl<IAuthService>>
WithSessionOperations(std::vector<TServiceOperationDecl<IAuthService>> operations);
