#pragma once

#include <QWidget>

#include <memory>
#include <string>

class QCloseEvent;
class QPlainTextEdit;
class QPushButton;
class QResizeEvent;
class QTimer;
class TExeInfo;

// The main window: a live log view, two buttons that open the Swagger UI pages of the authentication
// and the API server, and an Exit button. One second after it is created its timer starts the servers;
// closing it stops them.
class TFMain : public QWidget {
public:
    TFMain();
    ~TFMain() override;

    // Components, in the order in which they are created.
    QPlainTextEdit* memoLogs = nullptr;
    QPushButton* btnSwaggerAuth = nullptr;
    QPushButton* btnSwaggerApi = nullptr;
    QPushButton* btnExit = nullptr;
    std::unique_ptr<TExeInfo> exeInfoVersion;
    QTimer* timerStartServer = nullptr;

    void timerStartServerTimer();
    void StartServers();
    void btnSwaggerAuthClick();
    void btnSwaggerApiClick();
    void btnExitClick();
    void FormClose();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::string FileVersion() const;
};

// The main window, from its creation at program entry until the end of the program.
extern std::unique_ptr<TFMain> FMain;

// Whether the window system that the environment names can be opened. Qt ends the process when it
// cannot open it (a DISPLAY left over from a closed session, a display server that is gone), so a
// child process tries it first. Call it before any thread exists.
bool WindowSystemAvailable(int argc, char** argv);

// The desktop program: creates the application object and the main window, reads the settings,
// attaches the window and file appenders to Logger and runs the window until it is closed.
// Returns the process's exit status; a failure before the window is shown escapes to the caller.
int RunMainWindow(int& argc, char** argv);
