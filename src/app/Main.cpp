#include "app/Main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/Log.Appenders.h"
#include "app/Log.MemoAppender.h"
#include "app/App.ShutdownSignals.h"
#include "app/App.Startup.h"
#include "app/exeinfo.h"
#include "common/Common.Ini.h"
#include "common/Common.Logging.h"
#include "server/Api.Server.Module.h"
#include "server/Auth.Server.Module.h"

std::unique_ptr<TFMain> FMain;

namespace {
QPushButton* MakeButton(QWidget* parent, const char* caption, int left, int top) {
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setGeometry(left, top, 75, 25);
    return button;
}
} // namespace

TFMain::TFMain() {
    setWindowTitle("brenmoorDataServer");
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);
    setAutoFillBackground(true);
    resize(620, 580);

    memoLogs = new QPlainTextEdit(this);
    memoLogs->setGeometry(8, 40, 604, 532);
    memoLogs->setReadOnly(true);
    memoLogs->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memoLogs->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memoLogs->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Read-only text still takes the focus from the keyboard, as the first stop of the tab order.
    memoLogs->setFocusPolicy(Qt::StrongFocus);
    memoLogs->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    btnSwaggerAuth = MakeButton(this, "Auth Swagger", 36, 8);
    btnSwaggerApi = MakeButton(this, "Api Swagger", 140, 8);
    btnExit = MakeButton(this, "Exit", 537, 9);
    setTabOrder(memoLogs, btnSwaggerAuth);
    setTabOrder(btnSwaggerAuth, btnSwaggerApi);
    setTabOrder(btnSwaggerApi, btnExit);
    connect(btnSwaggerAuth, &QPushButton::clicked, this, [this] { btnSwaggerAuthClick(); });
    connect(btnSwaggerApi, &QPushButton::clicked, this, [this] { btnSwaggerApiClick(); });
    connect(btnExit, &QPushButton::clicked, this, [this] { btnExitClick(); });

    exeInfoVersion = std::make_unique<TExeInfo>();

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
        RunStartup(FileVersion());
    } catch (const std::exception& e) {
        // Shown, not logged: the window stays open and no server is started.
        QMessageBox::critical(this, QCoreApplication::applicationName(), QString::fromUtf8(e.what()));
    }
}

void TFMain::StartServers() {
    ::StartServers(FileVersion());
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
    OpenSwaggerUi(AuthServerModule);
}

void TFMain::btnSwaggerApiClick() {
    OpenSwaggerUi(ApiServerModule);
}

void TFMain::btnExitClick() {
    close();
}

void TFMain::FormClose() {
    // A window closed before the start-up never starts a server.
    timerStartServer->stop();
    FreeServerModules();
    IniEntries.reset();
}

void TFMain::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

void TFMain::resizeEvent(QResizeEvent* event) {
    // The log view is anchored to all four sides; the buttons keep their places.
    if (memoLogs) memoLogs->setGeometry(8, 40, width() - 16, height() - 48);
    QWidget::resizeEvent(event);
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
    FMain = std::make_unique<TFMain>();
    // Whatever happens next, the window goes before the application object.
    struct TWindowGuard {
        ~TWindowGuard() { FMain.reset(); }
    } windowGuard;

    LoadIniEntries();
    Logger().AddAppender(std::make_shared<TMemoLogAppender>(IniEntries->consoleLogLevel(), FMain->memoLogs));
    Logger().AddAppender(std::make_shared<TFileLogAppender>(IniEntries->fileLogLevel(), "brenmoorServer"));

    TShutdownSignals shutdownSignals([] { FMain->close(); }, [] { ReopenLogFiles(); });
    FMain->show();
    int status = app.exec();
    FreeServerModules();
    IniEntries.reset();
    return status;
}
