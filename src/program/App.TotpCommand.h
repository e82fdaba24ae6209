#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// brenmoorDataServer user [--settings FILE] [--state-dir DIR] totp ...: the second factor of a user,
// from the installed program (the [Database] settings as the user command reads them; the keys
// from the server configuration a start with the same state folder reads):
//
//   user totp enable NAME    a new secret, on at once: prints the otpauth:// URI, a QR code drawn
//                            in the terminal and the ten recovery codes (shown this once)
//   user totp disable NAME   off: the secret and the recovery codes are forgotten
//   user totp status NAME    on or off, and the recovery codes left
//   user totp rotate-key     a new totpEncryptionKey: every secret is sealed anew with it, and the
//                            old key stays in previousTotpEncryptionKeys (instances that still have
//                            only the old configuration cannot open the new seals: restart them
//                            with the new file)
//
// Exit statuses as the user command's: 0 done, 1 a failure, 2 a bad command line, 3 no such user.

// Whether the user command's words (after its options) name the totp subcommand.
bool IsTotpCommand(const std::vector<std::string>& args);

int RunTotpCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

std::string TotpCommandUsage();
