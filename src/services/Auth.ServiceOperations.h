#pragma once

#include "services/Auth.ServiceSettings.h"

// Registers IAuthService with TAuthService for the model AUTH_MODEL, its objects and its Login
// admission reading these settings; call it before the authentication server starts. Calling it
// again replaces the settings for servers started afterwards. The operations' declarations and
// their documents live beside it.
void RegisterAuthService(TAuthServiceSettings settings);
