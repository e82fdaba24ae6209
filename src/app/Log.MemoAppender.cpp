#include "app/Log.MemoAppender.h"

#include <QMetaObject>
#include <QPlainTextEdit>
#include <QString>

struct TMemoLogAppender::TState {
    std::mutex FCriticalSection;
    QPlainTextEdit* FLogMemo = nullptr; // cleared when the view is destroyed
    std::deque<std::string> FPending;
    bool FDrainPosted = false;

    // Runs on the view's thread: moves every pending line into the view.
    void Drain() {
        std::deque<std::string> lines;
        QPlainTextEdit* memo;
        {
            std::lock_guard lock(FCriticalSection);
            lines.swap(FPending);
            FDrainPosted = false;
            memo = FLogMemo;
        }
        if (!memo || lines.empty()) return;
        // One append for the whole batch; each line becomes one block of the view.
        QString text;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) text += QChar('\n');
            text += QString::fromUtf8(lines[i].data(), static_cast<qsizetype>(lines[i].size()));
        }
        memo->appendPlainText(text);
    }
};

TMemoLogAppender::TMemoLogAppender(int ALogLevel, QPlainTextEdit* ALogMemo)
    : FLogLevel(ALogLevel), FState(std::make_shared<TState>()) {
    FState->FLogMemo = ALogMemo;
    ALogMemo->setMaximumBlockCount(MEMO_MAX_LINES);
    // Runs while the view is being destroyed, on its thread; a Send that holds the lock finishes first.
    QObject::connect(ALogMemo, &QObject::destroyed, [state = FState] {
        std::lock_guard lock(state->FCriticalSection);
        state->FLogMemo = nullptr;
        state->FPending.clear();
    });
}

void TMemoLogAppender::Send(int logLevel, const std::shared_ptr<ILog>& Log) {
    if (FLogLevel < logLevel) return;
    std::lock_guard lock(FState->FCriticalSection);
    if (!FState->FLogMemo) return;
    FState->FPending.push_back(FormatLogLine(logLevel, Log->GetMessage()));
    // Lines beyond what the view keeps would be dropped from it at once; drop them here already.
    if (FState->FPending.size() > static_cast<size_t>(MEMO_MAX_LINES)) FState->FPending.pop_front();
    if (FState->FDrainPosted) return;
    FState->FDrainPosted = true;
    // Posting only queues an event for the view's thread; it never waits for that thread.
    QMetaObject::invokeMethod(
        FState->FLogMemo, [state = FState] { state->Drain(); }, Qt::QueuedConnection);
}
