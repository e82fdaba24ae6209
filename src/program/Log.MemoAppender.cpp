#include "program/Log.MemoAppender.h"

#include <QColor>
#include <QMetaObject>
#include <QPalette>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QString>
#include <QTextCharFormat>
#include <QTextCursor>

QColor LogErrorColour(const QPalette& palette) {
    return palette.color(QPalette::Base).lightness() >= 128 ? QColor(0xA1, 0x16, 0x1A)
                                                            : QColor(0xFF, 0x8A, 0x80);
}

struct TMemoLogAppender::TState {
    std::mutex FCriticalSection;
    QPlainTextEdit* FLogMemo = nullptr;               // cleared when the view is destroyed
    std::deque<std::pair<int, std::string>> FPending; // level and line
    bool FDrainPosted = false;

    // Runs on the view's thread: moves every pending line into the view, each line one block, the
    // error lines in the error colour. A view scrolled to its end stays at its end.
    void Drain() {
        std::deque<std::pair<int, std::string>> lines;
        QPlainTextEdit* memo;
        {
            std::lock_guard lock(FCriticalSection);
            lines.swap(FPending);
            FDrainPosted = false;
            memo = FLogMemo;
        }
        if (!memo || lines.empty()) return;
        QScrollBar* scroll = memo->verticalScrollBar();
        const bool atEnd = scroll->value() == scroll->maximum();
        QTextCharFormat plain, error;
        error.setForeground(LogErrorColour(memo->palette()));
        QTextCursor cursor(memo->document());
        cursor.movePosition(QTextCursor::End);
        cursor.beginEditBlock();
        bool first = memo->document()->isEmpty();
        for (const auto& [level, line] : lines) {
            if (!first) cursor.insertBlock();
            first = false;
            cursor.insertText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())),
                              level == LOG_ERROR_LEVEL ? error : plain);
        }
        cursor.endEditBlock();
        if (atEnd) scroll->setValue(scroll->maximum());
    }
};

TMemoLogAppender::TMemoLogAppender(int logLevel, QPlainTextEdit* logMemo)
    : FLogLevel(logLevel), FState(std::make_shared<TState>()) {
    FState->FLogMemo = logMemo;
    logMemo->setMaximumBlockCount(MEMO_MAX_LINES);
    // Runs while the view is being destroyed, on its thread; a Send that holds the lock finishes first.
    QObject::connect(logMemo, &QObject::destroyed, [state = FState] {
        std::lock_guard lock(state->FCriticalSection);
        state->FLogMemo = nullptr;
        state->FPending.clear();
    });
}

void TMemoLogAppender::Send(int logLevel, const std::shared_ptr<ILog>& log) {
    if (FLogLevel < logLevel) return;
    std::lock_guard lock(FState->FCriticalSection);
    if (!FState->FLogMemo) return;
    FState->FPending.emplace_back(logLevel, FormatLogLine(logLevel, log->GetMessage()));
    // Lines beyond what the view keeps would be dropped from it at once; drop them here already.
    if (FState->FPending.size() > static_cast<size_t>(MEMO_MAX_LINES)) FState->FPending.pop_front();
    if (FState->FDrainPosted) return;
    FState->FDrainPosted = true;
    // Posting only queues an event for the view's thread; it never waits for that thread.
    QMetaObject::invokeMethod(
        FState->FLogMemo, [state = FState] { state->Drain(); }, Qt::QueuedConnection);
}
