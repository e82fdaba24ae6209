#pragma once

#include <memory>
#include <string>

#include "server/Server.Contracts.h"

// The model that the API server serves.
inline constexpr const char* API_MODEL = "Api";

// The token-protected API (route "ApiService"). One implementation object serves one call.
class IApiService {
public:
    virtual ~IApiService() = default;
    // POST. Answers messageEcho, serverTime, requiredWebClientVersion and note, in that order.
    virtual std::shared_ptr<TJSONObject> TestApi(const std::string& messageText) = 0;
};
