#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/Common.Logging.h"

class QColor;
class QPalette;
class QPlainTextEdit;

// The most lines the log view keeps; older lines are dropped from its top so that a server that
// runs for months does not grow the view without end.
inline constexpr int MEMO_MAX_LINES = 10000;

// The level of the log's error lines, which the window shows in LogErrorColour.
inline constexpr int LOG_ERROR_LEVEL = 2;

// A red that reads as an error on the palette's base colour: dark on a light base, light on a dark one
// (contrast above 4.5:1 either way).
QColor LogErrorColour(const QPalette& palette);

// The window appender: writes the entries at or below its threshold into the main window's log view.
// Send may be called from any thread. The line is stamped and queued under the appender's lock; the
// queue is drained on the view's (UI) thread by a queued call, so lines reach the view in Send order
// and Send never waits for the UI thread. The appender does not own the view: once the view is
// destroyed, later entries go nowhere.
class TMemoLogAppender : public ILogAppender {
public:
    // Must be created on the view's thread.
    TMemoLogAppender(int logLevel, QPlainTextEdit* logMemo);

    void Send(int logLevel, const std::shared_ptr<ILog>& log) override;
    bool WouldWrite(int logLevel) const override { return logLevel <= FLogLevel; }

private:
    struct TState;

    int FLogLevel;
    std::shared_ptr<TState> FState; // the lock, the pending lines and the view, shared with queued calls
};
