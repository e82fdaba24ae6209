#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// brenmoorDataServer keys ...: manages the private keys of an asymmetric [Security] TokenAlgorithm
// in the key folder the settings name ([Security] TokenKeyFolder), reading the same settings file
// the server reads (or --settings FILE):
//
//   keys [--settings FILE] [--state-dir DIR] new      a key that signs at once
//   keys [--settings FILE] [--state-dir DIR] rotate   a next key: published now, signing after
//                                                    [Security] KeyPublishAheadMinutes
//   keys [--settings FILE] [--state-dir DIR] list     kid, algorithm, state and dates of each key
//   keys [--settings FILE] [--state-dir DIR] prune    removes the keys past their last token's life
//
// A running server picks a change of the folder up by itself (and on SIGHUP). Exit statuses: 0 done,
// 1 a failure (settings, folder), 2 a bad command line.
int RunKeysCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

std::string KeysCommandUsage();
