/*
 * Connects on construction and answers a login's user lookup, preferring one joined statement and
 * falling back to the users table alone. Both queries share the module's single connection, so
 * they are closed before it is disconnected.
 */
#include "data/Auth.Database.h"

#include "data/Data.Module.h"
#include "data/uLibrary.h"

namespace {

// Both fragments must appear, so another missing table, or a different error on user_states, is
// not taken for this case.
bool NoUserStatesTable(const EDatabaseError& e) {
    const std::string message = e.what();
    return message.find("user_states") != std::string::npos &&
           message.find("doesn't exist") != std::string::npos;
}

} // namespace

// uqUser is declared ahead of these references, so it already exists when AddField runs on it.
TAuthDatabase::TAuthDatabase(const TDatabaseSettings& settings)
    : uqUseruser_id(uqUser.AddField("user_id", TFieldType::Integer)),
      uqUseruser_name(uqUser.AddField("user_name", TFieldType::String, 0, true)),
      uqUseruser_password(uqUser.AddField("user_password", TFieldType::String, 255, true)) {
    Connection.LoginPrompt = false;
    uqUser.FetchRows = 100;
    uqUser.SetSQL("SELECT * FROM users");
    DataModuleCreate(settings);
}

TAuthDatabase::~TAuthDatabase() {
    DataModuleDestroy();
}

void TAuthDatabase::DataModuleCreate(const TDatabaseSettings& settings) {
    ConnectDataModule(Connection, "TAuthDatabase.DataModuleCreate", settings);
}

void TAuthDatabase::DataModuleDestroy() {
    uqUser.Close();
    uqLoginUser.Close();
    Connection.Disconnect();
}

std::optional<TLoginUser> TAuthDatabase::LookUpLoginUser(const std::string& username) {
    // With a pool, the session goes back to it as soon as the row is read: the password check that
    // follows (an Argon2id computation takes milliseconds) holds none, and a later query of this
    // module borrows one again.
    struct TGiveBack {
        // The returned value is built before this destructor runs, so the fields are read while
        // the session is still held. It also runs when an exception leaves.
        TDbConnection& Connection;
        ~TGiveBack() {
            if (Connection.Pooled()) Connection.Disconnect();
        }
    } giveBack{Connection};
    try {
        DoQuery(uqLoginUser, LOGIN_USER_LOOKUP, {username});
    } catch (const EDatabaseError& e) {
        if (!NoUserStatesTable(e)) throw;
        DoQuery(uqUser, USER_LOOKUP, {username});
        if (uqUser.Eof()) return std::nullopt;
        return TLoginUser{
            uqUseruser_id.AsInteger(), uqUseruser_name.AsString(), uqUseruser_password.AsString(), {}};
    }
    if (uqLoginUser.Eof()) return std::nullopt;
    const auto& tokensValidAfter = uqLoginUser.FieldByName("tokens_valid_after");
    // Without a user_states row the join yields NULLs, giving not disabled and a time of 0. A
    // stored "0" also means not disabled, and other text means disabled.
    return TLoginUser{uqLoginUser.FieldByName("user_id").AsInteger(),
                      uqLoginUser.FieldByName("user_name").AsString(),
                      uqLoginUser.FieldByName("user_password").AsString(),
                      {!uqLoginUser.FieldByName("disabled").IsNull() &&
                           uqLoginUser.FieldByName("disabled").AsString() != "0",
                       tokensValidAfter.IsNull() ? 0 : std::stoll(tokensValidAfter.AsString())}};
}
