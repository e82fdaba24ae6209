#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// brenmoorDataServer user [--settings FILE] [--state-dir DIR] sessions|signout ...: a user's
// sessions ([Security] Sessions), from the installed program (the [Database] settings as the user
// command reads them):
//
//   user sessions NAME                  the user's sessions not ended, the one used last first
//   user signout NAME [--session ID]    ends that session, or without --session every one; each
//                                       instance refuses their tokens from its next look
//
// Exit statuses as the user command's: 0 done, 1 a failure, 2 a bad command line, 3 no such user
// or no such session of the user.

// Whether the user command's words (after its options) name one of these subcommands.
bool IsSessionCommand(const std::vector<std::string>& args);

int RunSessionCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

std::string SessionCommandUsage();
