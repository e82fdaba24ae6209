#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "data/Api.Database.h"
#include "services/Api.Service.h"

// The API service for one call: it owns a TApiDatabase (and with it one database connection) from
// construction to destruction.
class TApiService : public TInterfacedObject, public IApiService {
public:
    TApiService();
    ~TApiService() override;

    std::shared_ptr<TJSONObject> TestApi(const std::string& messageText) override;

private:
    // [Settings] webClientVersion, read from the settings file at every call ("" when missing).
    std::string GetWebClientVersion();

    std::unique_ptr<TApiDatabase> FApiDatabase;
};

// Registers IApiService with TApiService for the model API_MODEL; call it before the API server
// starts. Calling it again changes nothing.
void RegisterApiService();

// A moment as local "yyyy-mm-dd hh:nn:ss", or the date alone when it is exactly midnight.
std::string DateTimeToStr(std::chrono::system_clock::time_point when);
