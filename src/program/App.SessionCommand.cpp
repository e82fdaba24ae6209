/*
 * Lists or ends a user's sessions straight in the database, from the command line.
 * RunSessionCommand hands Parse and Run to the runner of the user subcommands. Parse checks the
 * words and raises EUserUsage for a bad combination; Run connects, finds the user's id and then
 * prints the table or ends sessions, noting how many were ended.
 */
#include "program/App.SessionCommand.h"

#include <ctime>
#include <ostream>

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

struct TSessionCommand {
    std::string Settings, StateDir, Action, Name, Session;
};

// Options may stand before, between or after the words: "--state-dir /x signout ann" and "signout
// ann --state-dir /x" both leave the words "signout" and "ann". A repeated option keeps its last
// value.
TSessionCommand Parse(const std::vector<std::string>& args) {
    TSessionCommand command;
    std::vector<std::string> words;
    bool session = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--settings" || args[i] == "--state-dir" || args[i] == "--session") {
            if (i + 1 >= args.size() || args[i + 1].empty()) throw EUserUsage(args[i] + " needs a value");
            if (args[i] == "--session") session = true;
            (args[i] == "--settings"    ? command.Settings
             : args[i] == "--state-dir" ? command.StateDir
                                        : command.Session) = args[i + 1];
            // Steps over the value, which would otherwise be counted as a word.
            ++i;
        } else {
            words.push_back(args[i]);
        }
    }
    // Needs at least one word: at() throws std::out_of_range when the arguments hold options
    // alone.
    command.Action = words.at(0);
    if (words.size() < 2 || words[1].empty()) throw EUserUsage(command.Action + " needs a user name");
    if (words.size() > 2) throw EUserUsage("too many arguments for " + command.Action);
    if (session && command.Action != "signout") throw EUserUsage("--session goes with signout");
    command.Name = words[1];
    return command;
}

// Takes seconds since the epoch, so 86400 gives "1970-01-02 00:00:00"; gmtime_r fills a local
// struct instead of the shared one gmtime uses.
std::string UtcTime(int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

void Run(const TSessionCommand& command, std::ostream& out) {
    TDbConnection connection;
    const TIniEntries ini = ConnectUserDatabase(command.Settings, connection);
    const long long id = ExistingUserId(connection, command.Name);
    // Control characters in the name are escaped, so it cannot break the line or steer the
    // terminal.
    const std::string quoted = "\"" + EscapeControlChars(command.Name) + "\"";
    if (command.Action == "sessions") {
        out << "id\tcreated (UTC)\tlast used (UTC)\taddress\tclient\n";
        // The settings' days and minutes become seconds, widened to 64 bits before multiplying: 30
        // days are 2592000, 60 minutes 3600.
        for (const auto& session : ListSessions(connection, id, int64_t{ini.sessionMaxDays()} * 86400,
                                                int64_t{ini.sessionIdleMinutes()} * 60))
            out << session.Id << "\t" << UtcTime(session.CreatedAt) << "\t" << UtcTime(session.LastUsedAt)
                << "\t" << session.ClientAddress << "\t" << session.ClientDescription << "\n";
        return;
    }
    const int64_t accessSeconds = static_cast<int64_t>(ini.accessTokenMinutes()) * 60;
    // Parse refuses --session with an empty value, so an empty Session means the option was not
    // given, and only then does the code below end all the user's sessions.
    if (!command.Session.empty()) {
        if (!EndSession(connection, id, command.Session, accessSeconds))
            throw EUserConflict("no open session " + EscapeControlChars(command.Session) + " of user " +
                                quoted);
        // Reached only when EndSession succeeded, so a refused ID adds nothing to the count of
        // sessions ended by the admin.
        NoteAdminEndedSessions(connection, 1);
        out << "session " << command.Session << " of user " << quoted << " ended\n";
        return;
    }
    const int ended = EndUserSessions(connection, id, "", accessSeconds);
    // Zero ended sessions is a success here, whereas an ID that matches no open session raises
    // EUserConflict above.
    NoteAdminEndedSessions(connection, ended);
    out << "user " << quoted << ": " << ended << " sessions ended\n";
}

} // namespace

bool IsSessionCommand(const std::vector<std::string>& args) {
    const std::string word = UserCommandWord(args);
    return word == "sessions" || word == "signout";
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

int RunSessionCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return RunUserSubCommand(args, Parse, Run, SessionCommandUsage, out, err);
}
