#include "program/Main.h"

#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/Common.Logging.h"
#include "program/App.Settings.h"
#include "program/Log.MemoAppender.h"
#include "program/exeinfo.h"
#include "server/Api.Server.Module.h"
#include "server/App.Server.Module.h"
#include "server/Auth.Server.Module.h"
#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/OffscreenApp.h"

namespace {

namespace fs = std::filesystem;

// Each test runs in a fresh current folder holding a serverconfig.json on a free port with an empty
// token secret, so the start-up never touches a fixed port and the API server's start fails.
// The port is drawn free beforehand rather than bound as 0: the window starts the three servers on
// the one port of serverconfig.json's URL, and port 0 would give each server a port of its own.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        OffscreenApp();
        std::string pattern = (fs::temp_directory_path() / "bds-window-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        FFolder = pattern;
        FOldCwd = fs::current_path();
        fs::current_path(FFolder);
        FPort = FreeTcpPort();
        std::ofstream("serverconfig.json")
            << R"({"url":"http://localhost:)" << FPort
            << R"(/korvl/brenmoor/","jwtTokenSecret":"","webAppFolder":"static"})";
        LoadIniEntries();
        window = std::make_unique<TFMain>();
        Logger().AddAppender(std::make_shared<TMemoLogAppender>(3, window->memoLogs));
    }
    void TearDown() override {
        window->close();
        window.reset();
        fs::current_path(FOldCwd);
        fs::remove_all(FFolder);
    }

    std::unique_ptr<TFMain> window;
    uint16_t FPort = 0;

private:
    fs::path FFolder, FOldCwd;
};

const QString ALL_STOPPED = "Auth server: stopped  \u00B7  Api server: stopped  \u00B7  App server: stopped";

// Every caption fits its button, at the default font and at larger and other fonts, and the buttons
// never overlap; the log view takes the room below them.
TEST_F(MainWindowTest, ComponentsCaptionsFitAtEveryFontAndTabOrder) {
    EXPECT_EQ(window->windowTitle(), "brenmoorDataServer");
    EXPECT_EQ(window->size(), QSize(620, 580));
    const QFont platformFont = QApplication::font();
    QFont large = platformFont, serif("DejaVu Serif"), condensed("DejaVu Sans Condensed");
    large.setPointSizeF(platformFont.pointSizeF() * 2);
    serif.setPixelSize(18);
    condensed.setPixelSize(11);
    for (const QFont& font : {platformFont, large, serif, condensed}) {
        SCOPED_TRACE(font.toString().toStdString());
        window->setFont(font);
        window->show();
        ProcessEventsFor(50);
        struct Case {
            QPushButton* button;
            QString caption;
        } cases[] = {{window->btnSwaggerAuth, "Auth Swagger"},
                     {window->btnSwaggerApi, "Api Swagger"},
                     {window->btnExit, "Exit"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.caption.toStdString());
            EXPECT_EQ(c.button->text(), c.caption);
            EXPECT_GE(c.button->width(), std::max(75, c.button->sizeHint().width()));
            EXPECT_GE(c.button->height(), 25);
            EXPECT_GT(c.button->width(), c.button->fontMetrics().horizontalAdvance(c.caption));
        }
        EXPECT_LT(window->btnSwaggerAuth->geometry().right(), window->btnSwaggerApi->geometry().left());
        EXPECT_LT(window->btnSwaggerApi->geometry().right(), window->btnExit->geometry().left());
        EXPECT_GT(window->memoLogs->geometry().top(), window->btnExit->geometry().bottom());
        EXPECT_GT(window->lblStatus->geometry().top(), window->memoLogs->geometry().bottom());
    }
    window->setFont(platformFont);
    EXPECT_EQ(window->lblStatus->text(), ALL_STOPPED);
    EXPECT_FALSE(window->lblProblem->isVisible());
    EXPECT_TRUE(window->memoLogs->isReadOnly());
    EXPECT_EQ(window->memoLogs->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(window->timerStartServer->interval(), 1000);
    EXPECT_TRUE(window->timerStartServer->isActive());

    // The tab order runs log view, Auth Swagger, Api Swagger, Exit and round again.
    QWidget* order[] = {window->memoLogs, window->btnSwaggerAuth, window->btnSwaggerApi, window->btnExit};
    for (size_t i = 0; i < 4; ++i) {
        QWidget* next = order[i]->nextInFocusChain();
        while (next != order[(i + 1) % 4] && !(next->focusPolicy() & Qt::TabFocus))
            next = next->nextInFocusChain();
        EXPECT_EQ(next, order[(i + 1) % 4]) << i;
    }
}

// The log view takes every size change; the buttons keep their size, Exit the right edge. The window
// does not get narrower than its buttons need.
TEST_F(MainWindowTest, ResizingGrowsOnlyTheLogView) {
    window->show();
    ProcessEventsFor(50);
    const QSize buttonSize = window->btnSwaggerAuth->size();
    for (QSize size : {QSize(900, 700), QSize(300, 300), QSize(620, 580)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        ProcessEventsUntil([&] { return window->memoLogs->geometry().right() == window->width() - 9; }, 2000);
        const int width = window->width();
        EXPECT_GE(width, std::min(size.width(), window->minimumSizeHint().width()));
        const QRect memo = window->memoLogs->geometry();
        EXPECT_EQ(memo.left(), 8);
        EXPECT_EQ(memo.right(), width - 9);
        EXPECT_EQ(window->btnSwaggerAuth->size(), buttonSize);
        EXPECT_EQ(window->btnSwaggerAuth->geometry().left(), 8);
        EXPECT_EQ(window->btnExit->geometry().right(), width - 9);
        EXPECT_LT(window->btnSwaggerApi->geometry().right(), window->btnExit->geometry().left());
    }
}

TEST_F(MainWindowTest, ClosingBeforeTheTimerStartsNoServer) {
    window->show();
    window->btnExit->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(gIniEntries, nullptr);
    ProcessEventsFor(1300);
    EXPECT_EQ(window->windowTitle(), "brenmoorDataServer");
    EXPECT_EQ(window->lblStatus->text(), ALL_STOPPED);
    EXPECT_EQ(gAuthServerModule, nullptr);
    EXPECT_EQ(gApiServerModule, nullptr);
    EXPECT_EQ(gAppServerModule, nullptr);
}

// The timer starts the servers once; the banner reaches the log view. The API server cannot start
// without a secret: the status line says so, the window names the setting and its file as the
// headless start does, and the log keeps the failure's own message. The window's picture is kept as
// an artifact of the build.
TEST_F(MainWindowTest, TimerStartsTheServersAndShowsWhatKeepsOneFromStarting) {
    window->show();
    EXPECT_EQ(window->lblStatus->text(), ALL_STOPPED);
    const QString caption =
        "brenmoorDataServer ver " + QString::fromStdString(window->exeInfoVersion->FileVersion());
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->windowTitle() == caption; }, 3000));
    EXPECT_FALSE(window->timerStartServer->isActive());
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return window->memoLogs->toPlainText().contains("Failed to start server modules: "); }, 5000));
    EXPECT_NE(gAuthServerModule, nullptr);
    EXPECT_NE(gApiServerModule, nullptr);
    EXPECT_EQ(gAppServerModule, nullptr);
    EXPECT_EQ(window->lblStatus->text(),
              "Auth server: listening  \u00B7  Api server: failed  \u00B7  App server: stopped");
    ASSERT_TRUE(window->lblProblem->isVisible());
    const QString problem = window->lblProblem->text();
    EXPECT_TRUE(
        problem.contains("jwtTokenSecret is empty in serverconfig.json: set a secret of at least 32 bytes"))
        << problem.toStdString();
    EXPECT_FALSE(problem.contains("OnGetSecretEx")) << problem.toStdString();
    QString text = window->memoLogs->toPlainText();
    EXPECT_TRUE(text.contains("][2] Failed to start server modules: TJwtMiddleware: Secret not specified."))
        << text.toStdString();
    EXPECT_TRUE(text.contains("                 brenmoor Server                      "));
    EXPECT_TRUE(text.contains("Auth server module listening at"));

    fs::path artifacts = fs::canonical("/proc/self/exe").parent_path() / "artifacts";
    fs::create_directories(artifacts);
    EXPECT_TRUE(window->grab().save(QString::fromStdString((artifacts / "main-window.png").string())));

    window->btnExit->click();
    EXPECT_EQ(gAuthServerModule, nullptr);
    EXPECT_EQ(gApiServerModule, nullptr);
    EXPECT_EQ(gIniEntries, nullptr);
    EXPECT_EQ(window->lblStatus->text(), ALL_STOPPED);
}

// A secret that is set but too short: a level 2 line names it and its file, and the servers start as
// before; the window stays as it is.
TEST_F(MainWindowTest, ShortSecretIsLoggedAndTheServersStart) {
    std::ofstream("serverconfig.json", std::ios::trunc)
        << R"({"url":"http://localhost:)" << FPort
        << R"(/korvl/brenmoor/","jwtTokenSecret":"0123456789","webAppFolder":"static"})";
    window->show();
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return window->memoLogs->toPlainText().contains("App server module listening"); }, 5000));
    const QString text = window->memoLogs->toPlainText();
    EXPECT_TRUE(text.contains(
        "][2] jwtTokenSecret is 10 bytes long in serverconfig.json: set a secret of at least 32 bytes"))
        << text.toStdString();
    EXPECT_FALSE(text.contains("Failed to start server modules"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->lblProblem->isVisible());
    EXPECT_EQ(window->lblStatus->text(),
              "Auth server: listening  \u00B7  Api server: listening  \u00B7  App server: listening");
    // The metrics endpoint answers in the window as in the headless service.
    const auto metrics = THttpClient::Fetch(FPort, "GET", "/korvl/brenmoor/metrics");
    EXPECT_EQ(metrics.StatusCode, 200);
    for (const char* family : {"bds_build_info{", "process_open_fds ", "bds_http_requests_total{"})
        EXPECT_NE(metrics.Body.find(family), std::string::npos) << family;
    window->btnExit->click();
}

// A configuration that cannot be loaded: its message, with the file it stands in, is shown in the
// error box and not logged, no server starts and the timer does not fire again.
TEST_F(MainWindowTest, StartUpFailureIsShownNotLogged) {
    std::ofstream("serverconfig.json", std::ios::trunc) << R"({"url": 5})";
    QString shown;
    int boxes = 0;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            ++boxes;
            box->close();
        }
    });
    closer.start(20);
    window->show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return boxes > 0; }, 5000));
    ProcessEventsFor(1300);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(shown, "configuration serverconfig.json cannot be used: Invalid string JSON value at $.url");
    EXPECT_TRUE(window->windowTitle().startsWith("brenmoorDataServer ver "));
    EXPECT_FALSE(window->memoLogs->toPlainText().contains("Invalid string JSON value"));
    EXPECT_FALSE(window->memoLogs->toPlainText().contains("brenmoor Server"));
    EXPECT_EQ(gAuthServerModule, nullptr);
    EXPECT_TRUE(window->isVisible());
}

} // namespace
