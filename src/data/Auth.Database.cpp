#include "data/Auth.Database.h"

#include "data/Data.Module.h"

TAuthDatabase::TAuthDatabase(const TDatabaseSettings& settings)
    : uqUseruser_id(uqUser.AddField("user_id", TFieldType::Integer)),
      uqUseruser_name(uqUser.AddField("user_name", TFieldType::String, 0, true)),
      uqUseruser_password(uqUser.AddField("user_password", TFieldType::String, 255, true)) {
    Connection.LoginPrompt = false;
    uqUser.FetchRows = 100;
    uqUser.SetSQL("SELECT * FROM users");
    DataModuleCreate(settings);
}

TAuthDatabase::~TAuthDatabase() {
    DataModuleDestroy();
}

void TAuthDatabase::DataModuleCreate(const TDatabaseSettings& settings) {
    ConnectDataModule(Connection, "TAuthDatabase.DataModuleCreate", settings);
}

void TAuthDatabase::DataModuleDestroy() {
    uqUser.Close();
    Connection.Disconnect();
}
