/*
 * Holds one connection's settings and at most one session, FLink, borrowed from the pool when
 * there is one and otherwise opened and closed here.
 */
#include "platform/db/Db.Connection.h"

#include "platform/db/Db.Pool.h"
#include "platform/os/Os.Text.h"

#include <string>

TDbConnection::~TDbConnection() {
    Disconnect();
}

void TDbConnection::CopySettings(const TDbConnection& from) {
    FSettings = from.FSettings;
    FTlsError = from.FTlsError;
}

void TDbConnection::SetTls(std::string_view text) {
    FTlsError.clear();
    const std::string_view value = TrimBlanks(text);
    if (SameText(value, "off"))
        FSettings.Tls = TDbTls::Off;
    else if (SameText(value, "preferred"))
        FSettings.Tls = TDbTls::Preferred;
    else if (SameText(value, "required"))
        FSettings.Tls = TDbTls::Required;
    else
        FTlsError = "Invalid database TLS setting \"" + std::string(text) + "\" (off, preferred or required)";
}

void TDbConnection::Connect() {
    if (FLink) return;
    // A text SetTls could not read left FSettings.Tls unchanged, so its message must stop the
    // attempt before a session opens in that earlier mode.
    if (!FTlsError.empty()) throw EDatabaseError(FTlsError);
    FLink = FPool ? FPool->Borrow(FSettings) : TDbLink::Open(FSettings);
}

void TDbConnection::Reopen() {
    if (FLink) TDbLink::NoteBroken(FSettings, *FLink);
    if (FPool) {
        FLink = FPool->Replace(std::move(FLink), FSettings);
        return;
    }
    // Emptied first, so that if Open throws, FLink is null and Connected() answers false.
    FLink.reset();
    FLink = TDbLink::Open(FSettings);
}

void TDbConnection::Disconnect() {
    if (!FLink) return;
    if (FPool)
        FPool->GiveBack(std::move(FLink));
    else
        FLink.reset();
}
