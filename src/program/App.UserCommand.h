#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "common/Common.IniEntries.h"
#include "platform/os/Os.Exception.h"

class TDbConnection;

// brenmoorDataServer user ...: manages the users table (and the user_states of sql/tokens.sql)
// from the installed program, reading the [Database] settings from the same settings file the
// server reads (or from --settings FILE):
//
//   user [--settings FILE] add NAME [PASSWORD|-] [--legacy]
//   user [--settings FILE] password NAME [PASSWORD|-] [--legacy]
//   user [--settings FILE] disable|enable|delete NAME
//   user [--settings FILE] list
//   user [--settings FILE] upgrade-hashes [--batch N]
//   user [--settings FILE] sessions NAME | signout NAME [--session ID]   (App.SessionCommand)
//
// A password of "-" or none is read from the first line of standard input, or, when that is a
// terminal, asked for twice without echo; an empty password is refused. NAME is taken exactly as
// given (never trimmed), and refused when empty, blanks only or holding a control character. The
// users table gets an
// Argon2id record of the hash the web client sends (--legacy: the hash itself). A password change,
// a disable and a delete take back every token the user holds. upgrade-hashes turns every legacy
// row into an Argon2id record of the same hash, N rows per transaction (default 100), and may be
// stopped and run again at any moment.
//
// Exit statuses: 0 done, 1 a failure (database, settings), 2 a bad command line or input (a name or
// password refused, the two typed passwords differ; nothing changed), 3 the user exists already
// (add) or does not exist (the others).
inline constexpr int EXIT_USER_BAD_INPUT = 2;
inline constexpr int EXIT_USER_CONFLICT = 3;

// Where the command reads a password: the stream, and the descriptor it reads (-1: none), which
// tells whether it is a terminal.
struct TUserInput {
    std::istream& Stream;
    int Fd = -1;
};

int RunUserCommand(const std::vector<std::string>& args, const TUserInput& in, std::ostream& out,
                   std::ostream& err);

// The usage lines of the user command.
std::string UserCommandUsage();

// What a sub-command of user (these and those of App.SessionCommand and App.TotpCommand) raises for
// a bad command line or input, answered with EXIT_USER_BAD_INPUT and the usage, and for a user that
// exists already or does not exist, answered with EXIT_USER_CONFLICT. Any other failure exits 1.
class EUserUsage : public Exception {
public:
    explicit EUserUsage(std::string message) : Exception(std::move(message), "EUsage") {}
};
class EUserConflict : public Exception {
public:
    explicit EUserConflict(std::string message) : Exception(std::move(message), "EConflict") {}
};

// The frame of a sub-command of user: parse reads the command line and answers its --state-dir
// ("" for none), whose state folder the run then uses (a folder refused is a usage failure); run
// does the work. Returns 0, or writes "brenmoorDataServer user: " and the failure's text to err
// (with usage after a usage failure) and returns the exit status above.
int RunUserSubCommand(const std::function<std::string()>& parse, const std::function<void()>& run,
                      std::string (*usage)(), std::ostream& err);

// The same for a sub-command whose parse answers a command that holds its StateDir and whose run
// writes to out.
template <class TCommand>
int RunUserSubCommand(const std::vector<std::string>& args,
                      TCommand (*parse)(const std::vector<std::string>&),
                      void (*run)(const TCommand&, std::ostream&), std::string (*usage)(), std::ostream& out,
                      std::ostream& err) {
    TCommand command;
    return RunUserSubCommand(
        [&] {
            command = parse(args);
            return command.StateDir;
        },
        [&] { run(command, out); }, usage, err);
}

// The settings of a sub-command (settingsFile, or the server's own when it is ""), with connection
// connected to their [Database]. A settings file that is not there fails with "settings file not
// found: " and its path, and notFoundHint after it.
TIniEntries ConnectUserDatabase(const std::string& settingsFile, TDbConnection& connection,
                                const std::string& notFoundHint = "");
// The user_id of the user of that name; EUserConflict when there is none.
long long ExistingUserId(TDbConnection& connection, const std::string& name);

// The first word of a user command line that is neither an option naming the settings file or the
// state folder nor its value; "" for none. It tells which sub-command runs.
std::string UserCommandWord(const std::vector<std::string>& args);

// The hash the web client sends for a password: lower-case hexadecimal SHA-256 of its UTF-8 bytes.
std::string ClientPasswordHash(const std::string& password);
