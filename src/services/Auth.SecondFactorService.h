#pragma once

#include <vector>

#include "server/Server.Contracts.h"
#include "services/Auth.Service.h"

// The auth service's operations of the second factor (LoginSecondFactor, TotpBegin, TotpConfirm,
// TotpDisable, TotpStatus) with their documents, after the given ones.
std::vector<TServiceOperationDecl<IAuthService>>
WithSecondFactorOperations(std::vector<TServiceOperationDecl<IAuthService>> operations);
