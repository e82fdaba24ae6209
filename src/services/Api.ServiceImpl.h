#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "common/Common.LiveSettings.h"
#include "data/Api.Database.h"
#include "data/Data.Settings.h"
#include "services/Api.Service.h"

class TIniEntries;

// What the API service takes from the settings, handed to RegisterApiService at every start.
struct TApiServiceSettings {
    // [Database]: the connection of each call's database module.
    TDatabaseSettings Database;
    // webClientVersion, read anew on every call; none: no version is configured.
    std::shared_ptr<const ILiveSettings> Live;
};

// The service's settings from a settings snapshot and the reader of the live settings.
TApiServiceSettings ApiServiceSettingsOf(const TIniEntries& settings,
                                         std::shared_ptr<const ILiveSettings> live);

// The API service for one call: it owns a TApiDatabase (and with it one database connection) from
// construction to destruction.
class TApiService : public TInterfacedObject, public IApiService {
public:
    explicit TApiService(std::shared_ptr<const TApiServiceSettings> settings);
    ~TApiService() override;

    std::shared_ptr<TJSONObject> TestApi(const std::string& messageText) override;

private:
    // [Settings] webClientVersion, read anew at every call ("" when missing).
    std::string GetWebClientVersion();

    std::shared_ptr<const TApiServiceSettings> FSettings;
    std::unique_ptr<TApiDatabase> FApiDatabase;
};

// Registers IApiService with TApiService for the model API_MODEL, its objects reading these
// settings; call it before the API server starts. Calling it again replaces the settings for
// servers started afterwards.
void RegisterApiService(TApiServiceSettings settings);

// A moment as local "yyyy-mm-dd hh:nn:ss", or the date alone when it is exactly midnight.
std::string DateTimeToStr(std::chrono::system_clock::time_point when);
