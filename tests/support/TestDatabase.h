#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/db/Db.Connection.h"
#include "platform/db/Db.Query.h"

// The private MariaDB server that scripts/test starts (scripts/db), as its BDS_DB_* variables name it.
struct TTestDatabase {
    std::string Host;
    int Port = 0;
    std::string Socket;
    std::string Database;
    std::string User;
    std::string Password;
};

inline const TTestDatabase& TestDatabase() {
    static const TTestDatabase db = [] {
        auto get = [](const char* name) {
            const char* v = std::getenv(name);
            if (!v || !*v)
                throw std::runtime_error(std::string(name) +
                                         " is not set: run the tests through scripts/test, or start a "
                                         "database with scripts/db and export the BDS_DB_* variables");
            return std::string(v);
        };
        TTestDatabase d;
        d.Host = get("BDS_DB_HOST");
        d.Port = std::stoi(get("BDS_DB_PORT"));
        d.Socket = get("BDS_DB_SOCKET");
        d.Database = get("BDS_DB_DATABASE");
        d.User = get("BDS_DB_USER");
        d.Password = get("BDS_DB_PASSWORD");
        return d;
    }();
    return db;
}

// Applies the test database's settings to a connection.
inline void UseTestDatabase(TDbConnection& connection) {
    const auto& db = TestDatabase();
    connection.SetDatabase(db.Database);
    connection.SetServer(db.Host);
    connection.SetPort(db.Port);
    connection.SetUsername(db.User);
    connection.SetPassword(db.Password);
}

// A port on 127.0.0.1 on which nothing listens: bound by the system's choice and kept bound, never
// listening, for the rest of the process. Connecting to it is refused at once; since the port stays
// taken, no server can start on it and no outgoing connection can get it as its own port (a client
// whose own port equals the port it connects to connects to itself and waits for a greeting).
inline int ClosedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("no free port");
    return ntohs(addr.sin_port);
}

// Writes a settings file whose [Database] section reaches the test database (or, with port given,
// that port instead; with database given, that database of the same server), followed by the extra
// text (for example "[Settings]\nwebClientVersion=1.2\n"). The servers listen on the loopback
// address only ([Http] ListenAddress=127.0.0.1), unless the extra text names another address.
inline void WriteTestSettings(const std::string& path, const std::string& extra = "", int port = 0,
                              const std::string& database = "") {
    const auto& db = TestDatabase();
    std::string settings = extra;
    if (settings.find("ListenAddress=") == std::string::npos) {
        // Into the extra text's own [Http] section when it has one: a second section would be ignored.
        const size_t http = settings.find("[Http]\n");
        if (http == std::string::npos)
            settings += "[Http]\nListenAddress=127.0.0.1\n";
        else
            settings.insert(http + 7, "ListenAddress=127.0.0.1\n");
    }
    std::ofstream out(path, std::ios::trunc);
    out << "[Database]\nServer=" << db.Host << "\nPort=" << (port ? port : db.Port)
        << "\nDatabase=" << (database.empty() ? db.Database : database) << "\nUsername=" << db.User
        << "\nPassword=" << db.Password << "\n"
        << settings;
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// Runs a query on the given connection (test setup and inspection), returning the column of the
// first row as text ("" without a row or such a column).
inline std::string AdminQuery(TDbConnection& connection, const std::string& sql, size_t column = 0) {
    TDbQuery q(&connection);
    q.SetSQL(sql);
    q.Open();
    return q.Eof() || q.Fields().size() <= column ? std::string() : q.Fields()[column]->AsString();
}

// A database of the test's own on the test server, named "<test database>_<suffix><process id>",
// holding one users table made by the given statement (default: the one of sql/schema.sql); for
// tests that need a whole table to themselves. Dropped again at the end.
class TOwnDatabase {
public:
    explicit TOwnDatabase(const std::string& suffix, std::string usersTable = "")
        : Name(TestDatabase().Database + "_" + suffix + std::to_string(::getpid())) {
        if (usersTable.empty()) {
            std::ifstream schema(SchemaFile());
            std::string line;
            while (std::getline(schema, line))
                if (line.rfind("--", 0) != 0) usersTable += line + "\n";
        }
        UseTestDatabase(Connection);
        Run("DROP DATABASE IF EXISTS `" + Name + "`");
        Run("CREATE DATABASE `" + Name + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
        Run("USE `" + Name + "`");
        Run(usersTable.substr(0, usersTable.rfind(';')));
    }
    ~TOwnDatabase() {
        try {
            Run("DROP DATABASE IF EXISTS `" + Name + "`");
        } catch (...) {
        }
    }
    TOwnDatabase(const TOwnDatabase&) = delete;
    TOwnDatabase& operator=(const TOwnDatabase&) = delete;

    void Run(const std::string& sql) {
        TDbQuery q(&Connection);
        q.SetSQL(sql);
        q.ExecSQL();
    }
    static std::string SchemaFile() {
        return (std::filesystem::path(BDS_SOURCE_DIR) / "sql/schema.sql").string();
    }

    const std::string Name;
    TDbConnection Connection; // on this database
};
