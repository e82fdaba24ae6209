#pragma once

#include <iosfwd>
#include <string>
#include <vector>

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

int RunUserCommand(const std::vector<std::string>& AArgs, const TUserInput& AIn, std::ostream& AOut,
                   std::ostream& AErr);

// The usage lines of the user command.
std::string UserCommandUsage();

// The hash the web client sends for a password: lower-case hexadecimal SHA-256 of its UTF-8 bytes.
std::string ClientPasswordHash(const std::string& APassword);
