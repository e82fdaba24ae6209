#pragma once

#include <cstddef>
#include <string>

// The numbered log files of earlier runs, bounded at start ([Settings] LogKeepFiles).
//
// A run's files in folder are "<base><number>.log" (number: four digits or more) and the forms a
// rotation leaves of it ("<base><number>.log.1", "<base><number>.log.2.gz", ...). Keeps the files of
// the run numbered current (this run, whether its file exists yet or not) and of the keep - 1 other
// runs last written to (the newest modification time of a run's files; the higher number when two
// are alike), and removes the files of every other run. The time, not the number, tells the order,
// so that a LogFileNum set back by hand never has the newest runs removed. keep 0 or less removes nothing.
// Only regular files are removed; failures to look or to remove are skipped. Answers how many files were
// removed.
size_t RemoveOldLogFiles(const std::string& folder, const std::string& base, long long current, int keep);
