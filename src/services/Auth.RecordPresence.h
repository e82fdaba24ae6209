#pragma once

#include "data/Auth.Database.h"
#include "data/Data.Settings.h"

// Whether the users table of the database in use holds Argon2id records, kept for the process: then
// Login verifies an unknown name against the dummy record, so that its refusal takes as long as that
// of a wrong hash.

// Whether the table holds records: known once seen, else asked of the database through db at most
// every few seconds (a failed lookup is logged and answers no).
bool TableHoldsRecords(TAuthDatabase& db, const TDatabaseSettings& settings);
// Notes that the table of the database these settings name holds records.
void MarkRecordsSeen(const TDatabaseSettings& settings);
