#include "program/Main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/Common.Logging.h"
#include "program/App.Settings.h"
#include "program/App.ShutdownSignals.h"
#include "program/App.Startup.h"
#include "program/Log.Appenders.h"
#include "program/Log.MemoAppender.h"
#include "program/exeinfo.h"
#include "server/Api.Server.Module.h"
#include "server/App.Server.Module.h"
#include "server/Auth.Server.Module.h"

std::unique_ptr<TFMain> gMainForm;

namespace {

// A button at least as large as the original form's (75 x 25) and wide enough for its caption in
// whatever font the platform gives.
QPushButton* MakeButton(QWidget* parent, const char* caption) {
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setMinimumSize(75, 25);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// The state of one server module for the status line.
template <class TModule> const char* ServerState(const std::unique_ptr<TModule>& module) {
    if (!module) return "stopped";
    return module->HttpDispatcher().Active() ? "listening" : "failed";
}

} // namespace

TFMain::TFMain() {
    setWindowTitle("brenmoorDataServer");
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);
    setAutoFillBackground(true);
    resize(620, 580);

    memoLogs = new QPlainTextEdit(this);
    memoLogs->setReadOnly(true);
    memoLogs->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memoLogs->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memoLogs->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Read-only text still takes the focus from the keyboard, as the first stop of the tab order.
    memoLogs->setFocusPolicy(Qt::StrongFocus);
    memoLogs->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    btnSwaggerAuth = MakeButton(this, "Auth Swagger");
    btnSwaggerApi = MakeButton(this, "Api Swagger");
    btnExit = MakeButton(this, "Exit");

    lblProblem = new QLabel(this);
    lblProblem->setWordWrap(true);
    lblProblem->setTextFormat(Qt::PlainText);
    lblProblem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblProblem->setFrameShape(QFrame::StyledPanel);
    lblProblem->setMargin(6);
    QPalette problemPalette = lblProblem->palette();
    problemPalette.setColor(QPalette::WindowText, LogErrorColour(palette));
    lblProblem->setPalette(problemPalette);
    lblProblem->hide();

    lblStatus = new QLabel(this);
    lblStatus->setTextFormat(Qt::PlainText);

    // Buttons in a row (Exit at the right), the problem, the log view taking what is left, the status.
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnSwaggerAuth);
    buttons->addWidget(btnSwaggerApi);
    buttons->addStretch();
    buttons->addWidget(btnExit);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addLayout(buttons);
    layout->addWidget(lblProblem);
    layout->addWidget(memoLogs, 1);
    layout->addWidget(lblStatus);

    setTabOrder(memoLogs, btnSwaggerAuth);
    setTabOrder(btnSwaggerAuth, btnSwaggerApi);
    setTabOrder(btnSwaggerApi, btnExit);
    connect(btnSwaggerAuth, &QPushButton::clicked, this, [this] { btnSwaggerAuthClick(); });
    connect(btnSwaggerApi, &QPushButton::clicked, this, [this] { btnSwaggerApiClick(); });
    connect(btnExit, &QPushButton::clicked, this, [this] { btnExitClick(); });

    exeInfoVersion = std::make_unique<TExeInfo>();
    UpdateServerStatus();

    timerStartServer = new QTimer(this);
    timerStartServer->setInterval(1000);
    connect(timerStartServer, &QTimer::timeout, this, [this] { timerStartServerTimer(); });
    timerStartServer->start();
}

TFMain::~TFMain() = default;

std::string TFMain::FileVersion() const {
    return exeInfoVersion->FileVersion();
}

void TFMain::timerStartServerTimer() {
    timerStartServer->stop();
    setWindowTitle(windowTitle() + " ver " + QString::fromStdString(FileVersion()));
    try {
        ShowStartResult(RunStartup(FileVersion()));
    } catch (const std::exception& e) {
        // Shown, not logged: the window stays open and no server is started.
        UpdateServerStatus();
        QMessageBox::critical(this, QCoreApplication::applicationName(), QString::fromUtf8(e.what()));
    }
}

void TFMain::StartServers() {
    ShowStartResult(::StartServers(FileVersion()));
}

void TFMain::ShowStartResult(const std::vector<std::string>& problems) {
    UpdateServerStatus();
    if (problems.empty()) {
        lblProblem->hide();
        return;
    }
    QString text = "Not every server started. Fix this and start the program again:";
    for (const auto& problem : problems)
        text += "\n" + QString::fromStdString(problem);
    lblProblem->setText(text);
    lblProblem->show();
}

void TFMain::UpdateServerStatus() {
    lblStatus->setText(QString("Auth server: %1  \u00B7  Api server: %2  \u00B7  App server: %3")
                           .arg(ServerState(gAuthServerModule), ServerState(gApiServerModule),
                                ServerState(gAppServerModule)));
}

namespace {
// Opens the Swagger UI page of a module in the user's browser; nothing happens while the module does
// not exist, and the result is not looked at.
template <class TModule> void OpenSwaggerUi(const std::unique_ptr<TModule>& module) {
    if (!module) return;
    QDesktopServices::openUrl(QUrl(QString::fromStdString(SwaggerUiUrl(module->RestServer().BaseUrl()))));
}
} // namespace

void TFMain::btnSwaggerAuthClick() {
    OpenSwaggerUi(gAuthServerModule);
}

void TFMain::btnSwaggerApiClick() {
    OpenSwaggerUi(gApiServerModule);
}

void TFMain::btnExitClick() {
    close();
}

void TFMain::FormClose() {
    // A window closed before the start-up never starts a server.
    timerStartServer->stop();
    FreeServerModules();
    gIniEntries.reset();
    UpdateServerStatus();
}

void TFMain::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

bool WindowSystemAvailable(int argc, char** argv) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return true; // cannot tell: the window is tried
    if (pid == 0) {
        // The child only tries to open the window system; it leaves no core file and says nothing.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC); devNull >= 0)
            ::dup2(devNull, STDERR_FILENO);
        QGuiApplication probe(argc, argv);
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return true;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int RunMainWindow(int& argc, char** argv) {
    QApplication app(argc, argv);
    gMainForm = std::make_unique<TFMain>();
    // Whatever happens next, the window goes before the application object.
    struct TWindowGuard {
        ~TWindowGuard() { gMainForm.reset(); }
    } windowGuard;

    LoadIniEntries();
    Logger().AddAppender(
        std::make_shared<TMemoLogAppender>(gIniEntries->consoleLogLevel(), gMainForm->memoLogs));
    Logger().AddAppender(MakeSettingsFileLogAppender(*gIniEntries));

    TShutdownSignals shutdownSignals([] { gMainForm->close(); },
                                     [] {
                                         ReopenLogFiles();
                                         ReloadTokenSecrets();
                                         ReloadTlsCertificates();
                                     });
    gMainForm->show();
    int status = app.exec();
    FreeServerModules();
    gIniEntries.reset();
    return status;
}
