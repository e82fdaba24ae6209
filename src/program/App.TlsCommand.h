#pragma once

#include <ostream>
#include <string>
#include <vector>

// brenmoorDataServer tls self-signed [--host NAME] [--state-dir DIR]: writes a self-signed
// certificate pair for a first try of an https url into the state folder (tls/self-signed.pem, and
// tls/self-signed.key with mode 0600), for NAME (default localhost) with 127.0.0.1 and ::1, valid
// for a year, and prints the files, the settings that name them and the SHA-256 fingerprint.
// Exit status 0 done, 1 failure, 2 bad command line.
int RunTlsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
