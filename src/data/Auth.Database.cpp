#include "data/Auth.Database.h"

#include "data/Data.Module.h"

TAuthDatabase::TAuthDatabase()
    : uqUseruser_id(uqUser.AddField("user_id", TFieldType::ftInteger)),
      uqUseruser_name(uqUser.AddField("user_name", TFieldType::ftString, 0, true)),
      uqUseruser_password(uqUser.AddField("user_password", TFieldType::ftString, 255, true)) {
    Connection.LoginPrompt = false;
    uqUser.FetchRows = 100;
    uqUser.SetSQL("SELECT * FROM users");
    DataModuleCreate();
}

TAuthDatabase::~TAuthDatabase() {
    DataModuleDestroy();
}

void TAuthDatabase::DataModuleCreate() {
    ConnectDataModule(Connection, "TAuthDatabase.DataModuleCreate");
}

void TAuthDatabase::DataModuleDestroy() {
    uqUser.Close();
    Connection.Disconnect();
}
