#include "program/App.SessionCommand.h"

#include <ctime>
#include <ostream>
#include <stdexcept>

#include "common/Common.Config.h"
#include "common/Common.IniEntries.h"
#include "common/Common.StateFolder.h"
#include "data/Data.Module.h"
#include "data/Data.Sessions.h"
#include "platform/db/Db.Query.h"
#include "platform/os/Os.Paths.h"
#include "platform/os/Os.Text.h"
#include "program/App.UserCommand.h"

namespace {

struct TUsage : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct TNotFound : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct TSessionCommand {
    std::string Settings, StateDir, Action, Name, Session;
};

TSessionCommand Parse(const std::vector<std::string>& args) {
    TSessionCommand command;
    std::vector<std::string> words;
    bool session = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--settings" || args[i] == "--state-dir" || args[i] == "--session") {
            if (i + 1 >= args.size() || args[i + 1].empty()) throw TUsage(args[i] + " needs a value");
            if (args[i] == "--session") session = true;
            (args[i] == "--settings"    ? command.Settings
             : args[i] == "--state-dir" ? command.StateDir
                                        : command.Session) = args[i + 1];
            ++i;
        } else {
            words.push_back(args[i]);
        }
    }
    command.Action = words.at(0);
    if (words.size() < 2 || words[1].empty()) throw TUsage(command.Action + " needs a user name");
    if (words.size() > 2) throw TUsage("too many arguments for " + command.Action);
    if (session && command.Action != "signout") throw TUsage("--session goes with signout");
    command.Name = words[1];
    return command;
}

long long UserIdOf(TDbConnection& connection, const std::string& name) {
    TDbQuery query(&connection);
    query.SetSQL("SELECT user_id FROM users WHERE user_name = :name");
    query.ParamByName("name").Value = name;
    query.Open();
    if (query.Eof()) throw TNotFound("no user \"" + EscapeControlChars(name) + "\"");
    return std::stoll(query.Fields()[0]->AsString());
}

std::string UtcTime(int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

void Run(const TSessionCommand& command, std::ostream& out) {
    const std::string settings = command.Settings.empty() ? GetIniFileName() : command.Settings;
    if (!FileExists(settings)) throw Exception("settings file not found: " + settings);
    const TIniEntries ini(settings);
    TDbConnection connection;
    ApplyDatabaseSettings(connection, DatabaseSettingsOf(ini));
    connection.Connect();
    const long long id = UserIdOf(connection, command.Name);
    const std::string quoted = "\"" + EscapeControlChars(command.Name) + "\"";
    if (command.Action == "sessions") {
        out << "id\tcreated (UTC)\tlast used (UTC)\taddress\tclient\n";
        for (const auto& session : ListSessions(connection, id, int64_t{ini.sessionMaxDays()} * 86400,
                                                int64_t{ini.sessionIdleMinutes()} * 60))
            out << session.Id << "\t" << UtcTime(session.CreatedAt) << "\t" << UtcTime(session.LastUsedAt)
                << "\t" << session.ClientAddress << "\t" << session.ClientDescription << "\n";
        return;
    }
    const int64_t accessSeconds = static_cast<int64_t>(ini.accessTokenMinutes()) * 60;
    if (!command.Session.empty()) {
        if (!EndSession(connection, id, command.Session, accessSeconds))
            throw TNotFound("no open session " + EscapeControlChars(command.Session) + " of user " + quoted);
        out << "session " << command.Session << " of user " << quoted << " ended\n";
        return;
    }
    const int ended = EndUserSessions(connection, id, "", accessSeconds);
    out << "user " << quoted << ": " << ended << " sessions ended\n";
}

} // namespace

bool IsSessionCommand(const std::vector<std::string>& AArgs) {
    for (size_t i = 0; i < AArgs.size(); ++i) {
        if (AArgs[i] == "--settings" || AArgs[i] == "--state-dir") {
            ++i;
            continue;
        }
        return AArgs[i] == "sessions" || AArgs[i] == "signout";
    }
    return false;
}

std::string SessionCommandUsage() {
    return "Usage: brenmoorDataServer user [OPTIONS] sessions NAME\n"
           "       brenmoorDataServer user [OPTIONS] signout NAME [--session ID]\n"
           "OPTIONS: --settings FILE, --state-dir DIR\n"
           "\n"
           "sessions lists the user's sessions ([Security] Sessions) that have not ended and are within\n"
           "SessionMaxDays and SessionIdleMinutes; signout ends the one of --session ID, or every one\n"
           "not ended: their refresh cookies stop at once and each instance refuses their tokens within\n"
           "a second.\n";
}

int RunSessionCommand(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr) {
    try {
        const TSessionCommand command = Parse(AArgs);
        try {
            UseCommandStateFolder(command.StateDir);
        } catch (const std::exception& e) {
            throw TUsage(e.what());
        }
        Run(command, AOut);
        return 0;
    } catch (const TUsage& e) {
        AErr << "brenmoorDataServer user: " << e.what() << "\n\n" << SessionCommandUsage();
        return EXIT_USER_BAD_INPUT;
    } catch (const TNotFound& e) {
        AErr << "brenmoorDataServer user: " << e.what() << "\n";
        return EXIT_USER_CONFLICT;
    } catch (const std::exception& e) {
        AErr << "brenmoorDataServer user: " << e.what() << "\n";
        return 1;
    }
}
