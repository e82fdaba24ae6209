#include "data/Data.Module.h"

#include "common/Common.Logging.h"
#include "common/Common.NoWait.h"
#include "common/Common.StateFolder.h"
#include "data/Data.Reachability.h"
#include "platform/db/Db.Pool.h"

#include <algorithm>

void ApplyDatabaseSettings(TDbConnection& connection, const TDatabaseSettings& settings) {
    connection.SetDatabase(settings.Database);
    connection.SetServer(settings.Server);
    connection.SetPort(settings.Port);
    connection.SetUsername(settings.Username);
    connection.SetPassword(settings.Password);
    connection.SetConnectTimeout(std::max(settings.ConnectTimeout, 0));
    connection.SetReadTimeout(std::max(settings.ReadTimeout, 0));
    connection.SetWriteTimeout(std::max(settings.WriteTimeout, 0));
    connection.SetTls(std::string_view(settings.Tls));
    // A relative path is found as the configuration's are: under the state folder when there is one.
    connection.SetTlsCa(ResolveStatePath(settings.TlsCa));
}

void ConnectDataModule(TDbConnection& connection, const std::string& moduleMethod,
                       const TDatabaseSettings& settings) {
    Logger().Log(5, moduleMethod);
    try {
        ApplyDatabaseSettings(connection, settings);
        // A call that never queries learns from what is known instead of connecting.
        if (!ThreadMayWait()) return DbReachability::Report(connection, moduleMethod);
        if (settings.PoolSize > 0)
            connection.SetPool(TDbPool::For(connection.Settings(), static_cast<size_t>(settings.PoolSize),
                                            std::chrono::milliseconds(std::max(settings.PoolWaitMs, 0))));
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
