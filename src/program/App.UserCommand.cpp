/*
 * Manages the rows of the users table from the command line. RunUserCommand looks at the first
 * word that is not an option: the totp and session commands go to their own runners, the rest is
 * parsed into a TUserCommand and carried out by Run. RunUserSubCommand is the frame around that:
 * it parses, settles the state folder, runs, and turns exceptions into exit statuses, so the code
 * below it reports a failure by throwing. The state folder must be settled before
 * ConnectUserDatabase asks for the default settings file. ConnectUserDatabase and ExistingUserId
 * serve the totp command too.
 */
#include "program/App.UserCommand.h"

#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <vector>

#include "common/Common.IniEntries.h"
#include "common/Common.StateFolder.h"
#include "data/Data.Module.h"
#include "data/Data.SecondFactor.h"
#include "data/Data.Sessions.h"
#include "data/Data.TokenRevocations.h"
#include "data/uLibrary.h"
#include "platform/db/Db.Query.h"
#include "platform/os/Os.Digest.h"
#include "platform/os/Os.Paths.h"
#include "platform/os/Os.Text.h"
#include "program/App.SessionCommand.h"
#include "program/App.TotpCommand.h"
#include "services/Auth.PasswordHash.h"

namespace {

struct TUserCommand {
    std::string Settings; // the settings file; empty: the server's own
    std::string StateDir; // --state-dir; empty: STATE_DIRECTORY when set, else beside the executable
    std::string Action;
    std::string Name;
    // Unset means that the password is to be read from standard input. An empty string is a
    // password given as empty, which ReadPassword refuses.
    std::optional<std::string> Password;
    bool Legacy = false;
    int Batch = 100; // upgrade-hashes: rows per transaction
};

// Collects the options wherever they stand and takes the remaining words by position: action,
// name, password. It touches neither the database nor the terminal, so whatever it refuses has
// changed nothing. Run relies on its checks: the action is a known one, and Name is filled
// whenever the action needs it.
TUserCommand ParseUserCommand(const std::vector<std::string>& args) {
    TUserCommand command;
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--settings") {
            if (i + 1 >= args.size() || args[i + 1].empty())
                throw EUserUsage("--settings needs the settings file's path");
            command.Settings = args[++i];
        } else if (args[i] == "--state-dir") {
            if (i + 1 >= args.size() || args[i + 1].empty()) throw EUserUsage("--state-dir needs a folder");
            command.StateDir = args[++i];
        } else if (args[i] == "--legacy") {
            command.Legacy = true;
        } else if (args[i] == "--batch") {
            // A missing value becomes the empty string and is refused by the same check as a
            // malformed one.
            const std::string value = i + 1 < args.size() ? args[++i] : "";
            // At most six digits without a leading zero give 1 to 999999, so std::stoi cannot
            // overflow: "250" passes, while "0", "007", "-5" and "1000000" are refused. The test
            // for empty must come first, because value[0] is read later in the same condition.
            const bool digits = !value.empty() && value.size() <= 6 &&
                                value.find_first_not_of("0123456789") == std::string::npos && value[0] != '0';
            if (!digits) throw EUserUsage("--batch wants a number from 1 to 999999: " + value);
            command.Batch = std::stoi(value);
        } else {
            words.push_back(args[i]);
        }
    }
    if (words.empty()) throw EUserUsage("name an action: add, password, disable, enable, delete or list");
    command.Action = words[0];
    const bool takesPassword = command.Action == "add" || command.Action == "password";
    const bool takesName = takesPassword || command.Action == "disable" || command.Action == "enable" ||
                           command.Action == "delete";
    if (!takesName && command.Action != "list" && command.Action != "upgrade-hashes")
        throw EUserUsage("unknown action: " + command.Action);
    // The action itself counts as a word: "add bob secret" may have three, "disable bob" two,
    // "list" one. A third word can thus be nothing but a password, which the last check of this
    // method relies on.
    const size_t most = takesPassword ? 3 : takesName ? 2 : 1;
    if (words.size() > most) throw EUserUsage("too many arguments for " + command.Action);
    if (takesName && (words.size() < 2 || words[1].empty()))
        throw EUserUsage(command.Action + " needs a user name");
    // A name is taken exactly as given, never trimmed; one that no one could type at a login, or
    // that would break a line of the list, is refused.
    if (takesName && TrimBlanks(words[1]).empty()) throw EUserUsage("a user name of blanks only is refused");
    if (takesName && HasControlCharacter(words[1]))
        throw EUserUsage("a user name with a control character is refused: \"" +
                         EscapeControlChars(words[1]) + "\"");
    if (command.Legacy && !takesPassword) throw EUserUsage("--legacy goes with add or password");
    if (command.Batch != 100 && command.Action != "upgrade-hashes")
        throw EUserUsage("--batch goes with upgrade-hashes");
    if (takesName) command.Name = words[1];
    // With "-" Password stays unset, just as when the word is left out, so both ways lead to
    // standard input.
    if (words.size() == 3 && words[2] != "-") command.Password = words[2];
    return command;
}

// The user's id, or none.
std::optional<long long> UserId(TDbConnection& connection, const std::string& name) {
    // The name is bound as a parameter, so quotes in it need no escaping. Whether "Bob" finds
    // "bob" is decided by the collation of the column, as the comparison is made by the database.
    TDbQuery query(&connection);
    query.SetSQL("SELECT user_id FROM users WHERE user_name = :name");
    query.ParamByName("name").Value = name;
    query.Open();
    if (query.Eof()) return std::nullopt;
    return std::stoll(query.Fields()[0]->AsString());
}

// A users table made when user_password held only the 64 hexadecimal digits is widened so that a
// record fits.
void WidenPasswordColumn(TDbConnection& connection, std::ostream& out) {
    // Must run outside a transaction, since ALTER TABLE commits an open one in MySQL. DATABASE()
    // limits the look-up to the connected database, so a users table of another one on the same
    // server does not count.
    TDbQuery query(&connection);
    query.SetSQL(
        "SELECT CHARACTER_MAXIMUM_LENGTH FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
        "AND TABLE_NAME = 'users' AND COLUMN_NAME = 'user_password'");
    query.Open();
    if (query.Eof()) throw Exception("the users table has no user_password column");
    const std::string width = query.Fields()[0]->AsString();
    // A width of 64 leads to the ALTER; 255 or more, or no width at all, leaves the table alone.
    // That makes repeated calls harmless, and a wider column is never narrowed.
    if (width.empty() || std::stoll(width) >= 255) return;
    DoExec(connection, "ALTER TABLE users MODIFY user_password VARCHAR(255) NOT NULL", {});
    out << "widened users.user_password from " << width << " to 255 characters\n";
}

// Turns the terminal's echo off for as long as it lives.
class TEchoOff {
public:
    explicit TEchoOff(int fd) : FFd(fd) {
        // When the settings cannot be read, FOff stays false and the destructor leaves the
        // terminal alone instead of writing back an empty FSaved.
        if (tcgetattr(fd, &FSaved) != 0) return;
        termios quiet = FSaved;
        // Echo is the one flag cleared. Line mode stays as it was, so the terminal still hands
        // over whole lines and the erase key goes on working.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards input typed but not yet read, so keys hit before echo went off
        // do not end up in the password.
        FOff = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~TEchoOff() {
        if (FOff) tcsetattr(FFd, TCSAFLUSH, &FSaved);
    }
    TEchoOff(const TEchoOff&) = delete;
    TEchoOff& operator=(const TEchoOff&) = delete;

private:
    int FFd;
    termios FSaved{};
    bool FOff = false;
};

// One line of input without its line end; none at the end of the input.
std::optional<std::string> ReadLine(std::istream& in) {
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // Text with Windows line ends leaves a '\r' after getline: "secret\r\n" must give the same
    // password as "secret\n". Other blanks are kept, as they may belong to the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The password of the command line, or else of standard input: its first line, or at a terminal
// asked for without echo, twice. An empty one is refused.
std::string ReadPassword(const TUserCommand& command, const TUserInput& input, std::ostream& err) {
    // A password on the command line wins, and the terminal is then not asked. A negative Fd
    // stands for input that is no terminal, so isatty is not called on it.
    const bool terminal = !command.Password && input.Fd >= 0 && isatty(input.Fd);
    std::optional<std::string> password = command.Password;
    if (terminal) {
        // Lives to the end of this block, so echo is off for both prompts and comes back also when
        // the differing passwords throw.
        TEchoOff echoOff(input.Fd);
        err << "Password for \"" << EscapeControlChars(command.Name) << "\": " << std::flush;
        password = ReadLine(input.Stream);
        err << "\n";
        // An empty first answer skips the second prompt and is refused at the end of the method.
        if (password && !password->empty()) {
            err << "The same again: " << std::flush;
            const auto again = ReadLine(input.Stream);
            err << "\n";
            // Both sides are optionals: input that ends at the second prompt gives none, which
            // differs from a password and is refused as well.
            if (again != password) throw EUserUsage("the two passwords differ; nothing was changed");
        }
    } else if (!password) {
        password = ReadLine(input.Stream);
        if (!password) throw EUserUsage("no password on standard input");
    }
    if (!password || password->empty()) throw EUserUsage("an empty password is refused");
    return *password;
}

// The Argon2id record is made from the hash, not from the password itself. UpgradeHashes can
// therefore turn a legacy row into the same kind of record without knowing the password. With
// --legacy the 64 hexadecimal digits are stored as they are.
std::string StoredForm(const TUserCommand& command, const std::string& password) {
    const std::string hash = ClientPasswordHash(password);
    return command.Legacy ? hash : MakePasswordRecord(hash);
}

// The LEFT JOIN keeps users that have no row in user_states; COALESCE gives them 0, so they are
// listed as enabled. Names are escaped because a tab or a line end in one would break the columns.
void List(TDbConnection& connection, std::ostream& out) {
    TDbQuery query(&connection);
    query.SetSQL("SELECT u.user_id, u.user_name, COALESCE(s.disabled, 0) AS disabled, u.user_password "
                 "FROM users u LEFT JOIN user_states s ON s.user_id = u.user_id ORDER BY u.user_id");
    query.Open();
    out << "id\tname\tstate\tpassword\n";
    for (; !query.Eof(); query.Next()) {
        // As Login sees the row: a value it can never match is unusable until the password is set anew.
        const std::string stored = query.Fields()[3]->AsString();
        // The problem check comes first, so a value that has a record's form but is reported as
        // unusable is not listed as argon2id.
        const char* form = !StoredPasswordProblem(stored).empty() ? "unusable"
                           : IsPasswordRecord(stored)             ? "argon2id"
                                                                  : "legacy";
        out << query.Fields()[0]->AsString() << '\t' << EscapeControlChars(query.Fields()[1]->AsString())
            << '\t' << (query.Fields()[2]->AsString() == "0" ? "enabled" : "disabled") << '\t' << form
            << '\n';
    }
}

// Turns every legacy row (the 64 hexadecimal digits the client sends) into an Argon2id record of
// the same hash, Batch rows per transaction; a row is rewritten only while it still holds the hash
// that was read, so a run can be stopped at any moment and run again.
void UpgradeHashes(TDbConnection& connection, int batch, const std::string& database, std::ostream& out) {
    // Comes before the first transaction: a column of 64 characters could not hold the records,
    // and the ALTER would commit a transaction already open.
    WidenPasswordColumn(connection, out);
    const std::string legacy = "user_password REGEXP '^[0-9A-Fa-f]{64}$'";
    const std::string records = "user_password LIKE BINARY '$argon2id$%'";
    // The condition is put into the SQL as text, so it must be built from the fixed strings above
    // and never from input.
    auto count = [&](const std::string& where) {
        TDbQuery query(&connection);
        query.SetSQL("SELECT COUNT(*) FROM users WHERE " + where);
        query.Open();
        return std::stoll(query.Fields()[0]->AsString());
    };
    // Counted before the loop, so that the rows this run converts are not reported a second time
    // as already converted.
    const long long already = count(records);
    // Starting at INT32_MIN lets zero and negative ids take part too.
    long long converted = 0, lastId = INT32_MIN;
    // Walks the table by id, not by offset, since converted rows drop out of the legacy condition
    // and would shift an offset. With 250 legacy rows and a batch of 100 it reads 100, 100, 50 and
    // then none, which ends the loop.
    for (;;) {
        TDbQuery rows(&connection);
        rows.SetSQL("SELECT user_id, user_password FROM users WHERE user_id > :last AND " + legacy +
                    " ORDER BY user_id LIMIT " + std::to_string(batch));
        rows.ParamByName("last").Value = lastId;
        rows.Open();
        std::vector<std::pair<long long, std::string>> found;
        for (; !rows.Eof(); rows.Next())
            found.emplace_back(std::stoll(rows.Fields()[0]->AsString()), rows.Fields()[1]->AsString());
        if (found.empty()) break;
        // Argon2id is slow on purpose. Making the records before START TRANSACTION keeps the row
        // locks down to the time of the updates.
        std::vector<std::string> made;
        made.reserve(found.size());
        for (const auto& [id, hash] : found)
            made.push_back(MakePasswordRecord(hash));
        DoExec(connection, "START TRANSACTION", {});
        try {
            for (size_t i = 0; i < found.size(); ++i) {
                TDbQuery update(&connection);
                update.SetSQL("UPDATE users SET user_password = :record WHERE user_id = :id AND "
                              "user_password = BINARY :hash");
                // The parameters are set by position, in the order they appear in the statement:
                // record, id, hash. A change to the SQL must keep these three lines in step.
                update.Params()[0].Value = made[i];
                update.Params()[1].Value = found[i].first;
                update.Params()[2].Value = found[i].second;
                // Adds the rows really changed: an update that no longer finds the hash that was
                // read adds 0, and the password set meanwhile stays.
                converted += static_cast<long long>(update.ExecSQL());
            }
            DoExec(connection, "COMMIT", {});
        } catch (...) {
            // A ROLLBACK can fail too, for instance on a lost connection. Its error is dropped so
            // that the throw below passes on the first one, which tells why the batch failed.
            // Batches committed earlier stay converted.
            try {
                DoExec(connection, "ROLLBACK", {});
            } catch (...) {
            }
            throw;
        }
        // Moves on even when some updates matched nothing, so a row that changed meanwhile cannot
        // keep the loop from ending.
        lastId = found.back().first;
    }
    out << "converted " << converted << ", already converted " << already << ", neither form "
        << count("NOT (" + legacy + ") AND NOT (" + records + ")") << " (in " << database << ")\n";
}

// Carries out a parsed command, one branch per action, each returning on its own; what is left at
// the end is disable or enable. The actions without a name come first, as the others need a user
// to look up.
void Run(const TUserCommand& command, const TUserInput& input, std::ostream& out, std::ostream& err) {
    // The password is asked for first, so that bad input changes nothing and needs no database.
    const bool takesPassword = command.Action == "add" || command.Action == "password";
    const std::string password = takesPassword ? ReadPassword(command, input, err) : std::string();
    TDbConnection connection;
    // The hint about --state-dir and --settings is added only when the default file was looked
    // for; after an explicit --settings it would recommend the option just used.
    const TIniEntries ini = ConnectUserDatabase(
        command.Settings, connection,
        command.Settings.empty() ? "; name the state folder with --state-dir DIR (the service's: "
                                   "--state-dir /var/lib/brenmoorDataServer), or the file with "
                                   "--settings FILE"
                                 : "");
    const std::string quoted = "\"" + EscapeControlChars(command.Name) + "\"";

    if (command.Action == "list") return List(connection, out);
    if (command.Action == "upgrade-hashes")
        return UpgradeHashes(connection, command.Batch, ini.dbDatabase(), out);
    if (command.Action == "add" || command.Action == "password") {
        const bool adding = command.Action == "add";
        // Looks up the id itself instead of calling ExistingUserId, because add needs the
        // opposite: a user found is the conflict there, a user missing is the one for password.
        const auto id = UserId(connection, command.Name);
        if (adding && id)
            throw EUserConflict("user " + quoted + " exists already; change its password with password");
        if (!adding && !id) throw EUserConflict("no user " + quoted);
        // The stored form is made before the column is widened, so a failure in hashing leaves the
        // table as it was. Legacy digits need no widening, as the column was made for their 64
        // characters.
        const std::string stored = StoredForm(command, password);
        if (!command.Legacy) WidenPasswordColumn(connection, out);
        if (adding) {
            DoExec(connection, "INSERT INTO users (user_name, user_password) VALUES (:name, :stored)",
                   {command.Name, stored});
        } else {
            DoExec(connection, "UPDATE users SET user_password = :stored WHERE user_id = :id", {stored, *id});
            StoreUserRevocation(connection, *id);
            // Its sessions end too, so that none of them is listed as open any longer.
            if (ini.sessions())
                NoteAdminEndedSessions(connection,
                                       EndUserSessions(connection, *id, "",
                                                       static_cast<int64_t>(ini.accessTokenMinutes()) * 60));
        }
        out << "user " << quoted << (adding ? " added to " : ": password changed, its tokens taken back, in ")
            << ini.dbDatabase() << "\n";
        return;
    }
    // Throws when the name is unknown, so delete, disable and enable below work on the id of an
    // existing user.
    const long long id = ExistingUserId(connection, command.Name);
    if (command.Action == "delete") {
        // The tokens go first, so that no moment exists where the user is gone but its tokens work.
        StoreUserRevocation(connection, id);
        // Its second factor (the sealed secret, the recovery codes, open challenges) and its sessions
        // go with it: nothing of a deleted user is kept but the revocation that refuses its tokens.
        if (SecondFactorTablesProblem(connection).empty()) DisableTotp(connection, id);
        // Sessions are ended only where the settings have them on. The minutes become seconds, 15
        // giving 900, and the cast comes before the product so that it is computed in 64 bits.
        if (ini.sessions())
            NoteAdminEndedSessions(
                connection,
                EndUserSessions(connection, id, "", static_cast<int64_t>(ini.accessTokenMinutes()) * 60));
        // The row goes last: if an earlier step fails, the name still leads to the user and delete
        // can be run again.
        DoExec(connection, "DELETE FROM users WHERE user_id = :id", {id});
        out << "user " << quoted << " deleted from " << ini.dbDatabase() << ", its tokens taken back\n";
        return;
    }
    // Both actions go through the same call and differ in the flag alone: true for disable, false
    // for enable.
    const bool disable = command.Action == "disable";
    StoreUserRevocation(connection, id, disable);
    out << "user " << quoted << (disable ? " disabled, its tokens taken back" : " enabled") << ", in "
        << ini.dbDatabase() << "\n";
}

} // namespace

std::string ClientPasswordHash(const std::string& password) {
    return Sha256Hex(password);
}

std::string UserCommandUsage() {
    return "Usage: brenmoorDataServer user [OPTIONS] add|password NAME [PASSWORD|-] [--legacy]\n"
           "       brenmoorDataServer user [OPTIONS] disable|enable|delete NAME\n"
           "       brenmoorDataServer user [OPTIONS] list\n"
           "       brenmoorDataServer user [OPTIONS] upgrade-hashes [--batch N]\n"
           "       brenmoorDataServer user [OPTIONS] totp enable|disable|status NAME | totp rotate-key\n"
           "       brenmoorDataServer user [OPTIONS] sessions NAME | signout NAME [--session ID]\n"
           "OPTIONS: --settings FILE, --state-dir DIR\n"
           "\n"
           "Manages the users of the database named by the [Database] section of the settings file\n"
           "(the server's own, in the state folder of --state-dir or STATE_DIRECTORY when one is set,\n"
           "unless --settings names another). Without PASSWORD, or with \"-\", the\n"
           "password is the first line of standard input, or at a terminal asked for twice without\n"
           "echo; an empty one is refused. NAME is taken as given; blanks only or a control character\n"
           "are refused. A password change, disable and delete take back every token the user holds.\n"
           "upgrade-hashes turns legacy rows into Argon2id records, N rows per transaction (default\n"
           "100), and may be stopped and run again. Exit status: 0 done, 1 failure, 2 bad command line\n"
           "or input (nothing changed), 3 the user exists already (add) or does not exist.\n";
}

// Help is answered only when it is the sole argument. The totp and session commands must be told
// apart before parsing, since ParseUserCommand would refuse their words as unknown actions.
int RunUserCommand(const std::vector<std::string>& args, const TUserInput& in, std::ostream& out,
                   std::ostream& err) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        out << UserCommandUsage();
        return 0;
    }
    if (IsTotpCommand(args)) return RunTotpCommand(args, out, err);
    if (IsSessionCommand(args)) return RunSessionCommand(args, out, err);
    // Shared by the two lambdas: the first fills it, the second reads it, so parse has to run
    // before run. Parsing happens inside the lambda so that a usage error is caught by
    // RunUserSubCommand.
    TUserCommand command;
    return RunUserSubCommand(
        [&] {
            command = ParseUserCommand(args);
            return command.StateDir;
        },
        [&] { Run(command, in, out, err); }, UserCommandUsage, err);
}

// Checks that the file is there before reading it, so a wrong path gives a message with its name
// and the caller's hint. The caller owns the connection, which is open on return; the settings are
// handed back because callers need more of them, such as the database's name.
TIniEntries ConnectUserDatabase(const std::string& settingsFile, TDbConnection& connection,
                                const std::string& notFoundHint) {
    const std::string settings = settingsFile.empty() ? GetIniFileName() : settingsFile;
    if (!FileExists(settings)) throw Exception("settings file not found: " + settings + notFoundHint);
    TIniEntries ini(settings);
    ApplyDatabaseSettings(connection, DatabaseSettingsOf(ini));
    connection.Connect();
    return ini;
}

long long ExistingUserId(TDbConnection& connection, const std::string& name) {
    auto id = UserId(connection, name);
    // EUserConflict, not a plain Exception, so that the command ends with the status for a missing
    // user.
    if (!id) throw EUserConflict("no user \"" + EscapeControlChars(name) + "\"");
    return *id;
}

std::string UserCommandWord(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--settings" || args[i] == "--state-dir") {
            ++i;
            continue;
        }
        return args[i];
    }
    return "";
}

// Runs parse, which answers the state folder, then run, and answers the exit status. The handlers
// for EUserUsage and EUserConflict stand before the general one, because the first that matches is
// taken and the general one would turn their statuses into 1. Only a usage error prints the usage
// text.
int RunUserSubCommand(const std::function<std::string()>& parse, const std::function<void()>& run,
                      std::string (*usage)(), std::ostream& err) {
    try {
        const std::string stateDir = parse();
        // The settings file is the one a start with the same state folder reads.
        try {
            // A state folder that cannot be used counts as a bad command line, so its error is
            // rethrown as EUserUsage; run has not started by then.
            UseCommandStateFolder(stateDir);
        } catch (const std::exception& e) {
            throw EUserUsage(e.what());
        }
        run();
        return 0;
    } catch (const EUserUsage& e) {
        err << "brenmoorDataServer user: " << e.what() << "\n\n" << usage();
        return EXIT_USER_BAD_INPUT;
    } catch (const EUserConflict& e) {
        err << "brenmoorDataServer user: " << e.what() << "\n";
        return EXIT_USER_CONFLICT;
    } catch (const std::exception& e) {
        err << "brenmoorDataServer user: " << e.what() << "\n";
        return 1;
    }
}
