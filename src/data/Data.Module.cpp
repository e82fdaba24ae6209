#include "data/Data.Module.h"

#include "common/Common.Ini.h"
#include "common/Common.Logging.h"

void ConnectDataModule(TDbConnection& connection, const std::string& moduleMethod) {
    Logger().Log(5, moduleMethod);
    try {
        if (!IniEntries) throw Exception("The settings have not been loaded");
        connection.SetDatabase(IniEntries->dbDatabase());
        connection.SetServer(IniEntries->dbServer());
        connection.SetPort(IniEntries->dbPort());
        connection.SetUsername(IniEntries->dbUsername());
        connection.SetPassword(IniEntries->dbPassword());
        connection.Connect();
    } catch (const std::exception& e) {
        // The client library's messages name the user and the server, never the password.
        Logger().Log(2, "--" + moduleMethod + " -Error connecting to database: " + e.what());
    }
}
