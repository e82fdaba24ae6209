#include "data/Data.Module.h"

#include "common/Common.Ini.h"
#include "common/Common.Logging.h"
#include "common/Common.NoWait.h"
#include "data/Data.Reachability.h"
#include "common/Common.StateFolder.h"
#include "platform/db/Db.Pool.h"

#include <algorithm>

void ApplyDatabaseSettings(TDbConnection& connection, const TIniEntries& settings) {
    connection.SetDatabase(settings.dbDatabase());
    connection.SetServer(settings.dbServer());
    connection.SetPort(settings.dbPort());
    connection.SetUsername(settings.dbUsername());
    connection.SetPassword(settings.dbPassword());
    connection.SetConnectTimeout(std::max(settings.dbConnectTimeout(), 0));
    connection.SetReadTimeout(std::max(settings.dbReadTimeout(), 0));
    connection.SetWriteTimeout(std::max(settings.dbWriteTimeout(), 0));
    connection.SetTls(std::string_view(settings.dbTls()));
    // A relative path is found as the configuration's are: under the state folder when there is one.
    connection.SetTlsCa(ResolveStatePath(settings.dbTlsCa()));
}

void ConnectDataModule(TDbConnection& connection, const std::string& moduleMethod) {
    Logger().Log(5, moduleMethod);
    try {
        if (!IniEntries) throw Exception("The settings have not been loaded");
        ApplyDatabaseSettings(connection, *IniEntries);
        // A call that never queries learns from what is known instead of connecting.
        if (!ThreadMayWait()) return DbReachability::Report(connection, moduleMethod);
        if (IniEntries->dbPoolSize() > 0)
            connection.SetPool(TDbPool::For(connection.Settings(), static_cast<size_t>(IniEntries->dbPoolSize()),
                                            std::chrono::milliseconds(std::max(IniEntries->dbPoolWaitMs(), 0))));
        try {
            connection.Connect();
        } catch (const EDatabaseError& e) {
            DbReachability::Record(connection, e.what());
            throw;
        }
        DbReachability::Record(connection, "");
    } catch (const std::exception& e) {
        // The client library's messages name the user and the server, never the password.
        Logger().Log(2, "--" + moduleMethod + " -Error connecting to database: " + e.what());
    }
}
