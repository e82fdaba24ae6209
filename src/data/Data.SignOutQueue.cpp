/*
 * Keeps sign-outs in a numbered map and mirrors the whole map to a file, so that a restart finds
 * what the database has not taken. An entry goes in by Add, is handed out as a copy by Pending and
 * leaves by Taken, which also wakes the threads in WaitTaken. FLock guards the map and stays held
 * while the file is written, so two writes cannot overtake each other.
 */
#include "data/Data.SignOutQueue.h"

#include <charconv>
#include <sstream>

#include "common/Common.Logging.h"
#include "platform/os/Os.Exception.h"
#include "platform/os/Os.Files.h"

namespace {

// Whether the text is a hexadecimal digest, a jti or "-" (none): a line of other words is skipped.
bool IsWord(const std::string& text) {
    if (text.empty() || text.size() > 64) return false;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    return true;
}

} // namespace

TSignOutQueue::TSignOutQueue(std::string path) : FPath(std::move(path)) {
    if (FPath.empty()) return;
    std::string text;
    try {
        text = ReadFileBytes(FPath);
    } catch (const std::exception&) {
        return; // none left
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        TSignOut entry;
        std::string jti, hash;
        if (!(words >> jti >> entry.UserId >> entry.IssuedAt >> entry.ExpiresAt >> hash) || !IsWord(jti) ||
            !IsWord(hash))
            continue;
        entry.Jti = jti == "-" ? "" : jti;
        entry.RefreshHash = hash == "-" ? "" : hash;
        // Numbers are not in the file: they are given anew from 1 in line order, so a number means
        // something only within one run. Lines past MAX_PENDING are left out of memory, and so out
        // of the file at its next write.
        if (FEntries.size() < MAX_PENDING) FEntries.emplace(FNext++, std::move(entry));
    }
    if (!FEntries.empty())
        Logger().Log(1, "Sign-outs not yet taken by the database, read from " + FPath + ": " +
                            std::to_string(FEntries.size()));
}

uint64_t TSignOutQueue::Add(const TSignOut& signOut) {
    std::lock_guard guard(FLock);
    // 0 is free to mean a full queue because FNext starts at 1.
    if (FEntries.size() >= MAX_PENDING) return 0;
    const uint64_t number = FNext++;
    FEntries.emplace(number, signOut);
    try {
        WriteFile();
    } catch (const std::exception& e) {
        // Kept in memory all the same: the database takes it when it can, unless the process ends first.
        Logger().Log(1, std::string("Pending sign-out not written to the state folder: ") + e.what());
    }
    return number;
}

std::vector<std::pair<uint64_t, TSignOut>> TSignOutQueue::Pending() const {
    std::lock_guard guard(FLock);
    return {FEntries.begin(), FEntries.end()};
}

void TSignOutQueue::Taken(const std::vector<uint64_t>& numbers) {
    if (numbers.empty()) return;
    {
        std::lock_guard guard(FLock);
        for (uint64_t number : numbers)
            FEntries.erase(number);
        try {
            WriteFile();
        } catch (const std::exception& e) {
            // The entries are in the database: read again at the next start, they change nothing.
            Logger().Log(2, std::string("Pending sign-outs file not rewritten: ") + e.what());
        }
    }
    FTaken.notify_all();
}

bool TSignOutQueue::WaitTaken(uint64_t number, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(FLock);
    // The condition is tested before the first wait, so an entry taken before this call answers
    // true at once, as does a number that is not in the queue.
    return FTaken.wait_until(lock, deadline, [&] { return !FEntries.contains(number); });
}

bool TSignOutQueue::RefreshPending(const std::string& refreshHash) const {
    if (refreshHash.empty()) return false;
    std::lock_guard guard(FLock);
    for (const auto& [number, entry] : FEntries)
        if (entry.RefreshHash == refreshHash) return true;
    return false;
}

size_t TSignOutQueue::Size() const {
    std::lock_guard guard(FLock);
    return FEntries.size();
}

void TSignOutQueue::WriteFile() const {
    if (FPath.empty()) return;
    std::string text;
    // White space separates the words when the file is read, so an empty field needs the "-": a
    // sign-out with only the hash ab12 becomes the line "- 0 0 0 ab12".
    for (const auto& [number, entry] : FEntries)
        text += (entry.Jti.empty() ? "-" : entry.Jti) + " " + std::to_string(entry.UserId) + " " +
                std::to_string(entry.IssuedAt) + " " + std::to_string(entry.ExpiresAt) + " " +
                (entry.RefreshHash.empty() ? "-" : entry.RefreshHash) + "\n";
    WriteFileAtomic(FPath, text, 0600, TFileModePolicy::Exactly);
}
