#pragma once

#include <chrono>
#include <string>

class TDbConnection;

// What the last connection attempt found of a database server, per set of connection settings, for
// the calls that must not wait for it (operations that never query, see Common.NoWait.h).
//
// Every real connection attempt of a database module records its outcome here. A module made under
// a TNoWaitScope does not connect; it asks Report, which logs the module's connect failure line
// exactly as a failed connection would ("--<module> -Error connecting to database: <message>"):
// - an outcome younger than FRESH is used as it is;
// - otherwise one probe (connect and close, never through the pool) runs on a thread of its own, and
//   the caller waits at most BUDGET for it. A probe that is still running after that (a frozen
//   server) leaves the caller to the last outcome: a failure is logged again at once, while after a
//   success or with nothing known yet the line is logged by the probe when it fails.
// So a call never waits longer than BUDGET, at most one probe per set of settings is under way, and
// a failure is always logged, in the call's own order whenever it is known within BUDGET.
namespace DbReachability {

inline constexpr auto FRESH = std::chrono::seconds(1);
inline constexpr auto BUDGET = std::chrono::milliseconds(10);

// Records a connection attempt's outcome: failure empty for a success.
void Record(const TDbConnection& connection, const std::string& failure);

// Logs at level 2 the module's connect failure, as above, for a connection whose settings have
// been applied (its pool, if any, is not used).
void Report(const TDbConnection& connection, const std::string& moduleMethod);

} // namespace DbReachability
