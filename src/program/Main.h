#pragma once

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QCloseEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class TExeInfo;

// The main window: two buttons that open the Swagger UI pages of the authentication and the API
// server and an Exit button above a live log view, and below it a status line with each server's
// state. Laid out by the platform's font, so that every caption fits. One second after it is created
// its timer starts the servers; what keeps a server from starting is shown above the log view, in the
// words of the headless start. Closing the window stops the servers.
class TFMain : public QWidget {
public:
    TFMain();
    ~TFMain() override;

    // Components, in the order in which they are created.
    QPlainTextEdit* memoLogs = nullptr;
    QPushButton* btnSwaggerAuth = nullptr;
    QPushButton* btnSwaggerApi = nullptr;
    QPushButton* btnExit = nullptr;
    QLabel* lblProblem = nullptr; // what to fix when a server did not start; hidden otherwise
    QLabel* lblStatus = nullptr;  // "Auth server: listening · Api server: failed · App server: stopped"
    std::unique_ptr<TExeInfo> exeInfoVersion;
    QTimer* timerStartServer = nullptr;

    void timerStartServerTimer();
    void StartServers();
    void btnSwaggerAuthClick();
    void btnSwaggerApiClick();
    void btnExitClick();
    void FormClose();
    // Shows each server's state in the status line: listening, failed (created, not listening) or
    // stopped (not running).
    void UpdateServerStatus();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::string FileVersion() const;
    // The status line, and the problems of a start (hidden when there are none).
    void ShowStartResult(const std::vector<std::string>& problems);
};

// The main window, from its creation at program entry until the end of the program.
extern std::unique_ptr<TFMain> gMainForm;

// Whether the window system that the environment names can be opened. Qt ends the process when it
// cannot open it (a DISPLAY left over from a closed session, a display server that is gone), so a
// child process tries it first. Call it before any thread exists.
bool WindowSystemAvailable(int argc, char** argv);

// The desktop program: creates the application object and the main window, reads the settings,
// attaches the window and file appenders to Logger and runs the window until it is closed.
// Returns the process's exit status; a failure before the window is shown escapes to the caller.
int RunMainWindow(int& argc, char** argv);
