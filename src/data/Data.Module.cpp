#include "data/Data.Module.h"

#include "common/Common.Ini.h"
#include "common/Common.Logging.h"
#include "platform/db/Db.Pool.h"

#include <algorithm>

void ConnectDataModule(TDbConnection& connection, const std::string& moduleMethod) {
    Logger().Log(5, moduleMethod);
    try {
        if (!IniEntries) throw Exception("The settings have not been loaded");
        connection.SetDatabase(IniEntries->dbDatabase());
        connection.SetServer(IniEntries->dbServer());
        connection.SetPort(IniEntries->dbPort());
        connection.SetUsername(IniEntries->dbUsername());
        connection.SetPassword(IniEntries->dbPassword());
        connection.SetConnectTimeout(std::max(IniEntries->dbConnectTimeout(), 0));
        connection.SetReadTimeout(std::max(IniEntries->dbReadTimeout(), 0));
        connection.SetWriteTimeout(std::max(IniEntries->dbWriteTimeout(), 0));
        connection.SetTls(std::string_view(IniEntries->dbTls()));
        connection.SetTlsCa(IniEntries->dbTlsCa());
        if (IniEntries->dbPoolSize() > 0)
            connection.SetPool(TDbPool::For(connection, static_cast<size_t>(IniEntries->dbPoolSize()),
                                            std::chrono::milliseconds(std::max(IniEntries->dbPoolWaitMs(), 0))));
        connection.Connect();
    } catch (const std::exception& e) {
        // The client library's messages name the user and the server, never the password.
        Logger().Log(2, "--" + moduleMethod + " -Error connecting to database: " + e.what());
    }
}
