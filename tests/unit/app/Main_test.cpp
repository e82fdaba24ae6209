/*
 * Drives the main window offscreen through construction, resizing, closing and the timed start of
 * the servers under several configurations. The fixture moves the process into a temporary folder,
 * writes the server configuration there, loads the global settings, and only then builds the
 * window and attaches a log appender to its view. The tests pump Qt events until the window's
 * timer has acted, then judge the outcome by the title, the log text and the global module
 * pointers. The current folder, those pointers and the logger belong to the whole process, so two
 * of these tests cannot run side by side in one process.
 */
#include "app/Main.h"

#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/Log.MemoAppender.h"
#include "app/exeinfo.h"
#include "common/Common.Ini.h"
#include "common/Common.Logging.h"
#include "server/Api.Server.Module.h"
#include "server/App.Server.Module.h"
#include "server/Auth.Server.Module.h"
#include "support/FreePort.h"
#include "support/OffscreenApp.h"

namespace {

namespace fs = std::filesystem;

// Each test runs in a fresh current folder holding a serverconfig.json on a free port with an empty
// token secret, so the start-up never touches a fixed port and the API server's start fails.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        OffscreenApp();
        // mkdtemp writes the unique name over the X's in this buffer, so it needs writable
        // storage; afterwards pattern holds the real path of the new folder.
        std::string pattern = (fs::temp_directory_path() / "bds-window-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        FFolder = pattern;
        FOldCwd = fs::current_path();
        // The relative file name below, and those in the tests that rewrite the configuration,
        // resolve against this folder, so the switch comes before the first write.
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
        // The process leaves the folder before it is deleted; otherwise it would stand in a
        // removed folder and the next test's current_path() call would fail.
        fs::current_path(FOldCwd);
        fs::remove_all(FFolder);
    }

    std::unique_ptr<TFMain> window;
    uint16_t FPort = 0;

private:
    fs::path FFolder, FOldCwd;
};

TEST_F(MainWindowTest, ComponentsCaptionsAndTabOrder) {
    EXPECT_EQ(window->windowTitle(), "brenmoorDataServer");
    EXPECT_EQ(window->size(), QSize(620, 580));
    // The log view leaves 8 pixels free at the right and bottom of the 620 by 580 window: 8 + 604
    // = 612 and 40 + 532 = 572. It is no button, so its empty caption is not compared.
    struct Case {
        QWidget* widget;
        QRect geometry;
        QString caption;
    } cases[] = {
        {window->memoLogs, QRect(8, 40, 604, 532), ""},
        {window->btnSwaggerAuth, QRect(36, 8, 75, 25), "Auth Swagger"},
        {window->btnSwaggerApi, QRect(140, 8, 75, 25), "Api Swagger"},
        {window->btnExit, QRect(537, 9, 75, 25), "Exit"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.widget->geometry(), c.geometry) << c.caption.toStdString();
        if (auto* button = qobject_cast<QPushButton*>(c.widget)) {
            EXPECT_EQ(button->text(), c.caption);
        }
    }
    EXPECT_TRUE(window->memoLogs->isReadOnly());
    EXPECT_EQ(window->memoLogs->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(window->timerStartServer->interval(), 1000);
    EXPECT_TRUE(window->timerStartServer->isActive());

    // The tab order runs log view, Auth Swagger, Api Swagger, Exit and round again.
    QWidget* order[] = {window->memoLogs, window->btnSwaggerAuth, window->btnSwaggerApi, window->btnExit};
    for (size_t i = 0; i < 4; ++i) {
        // Widgets that Tab cannot reach may sit between two stops and are skipped. The walk ends
        // at the expected widget or at the first other one that accepts Tab, so an extra stop
        // fails the test. For i = 3 the modulo leads back to the log view.
        QWidget* next = order[i]->nextInFocusChain();
        while (next != order[(i + 1) % 4] && !(next->focusPolicy() & Qt::TabFocus))
            next = next->nextInFocusChain();
        EXPECT_EQ(next, order[(i + 1) % 4]) << i;
    }
}

TEST_F(MainWindowTest, ResizingMovesOnlyTheLogView) {
    window->show();
    // The view keeps fixed margins, width less 16 and height less 48, so 900 by 700 gives 884 by
    // 652. At 400 pixels wide Exit still stays at x = 537, beyond the window's right edge.
    struct Case {
        QSize size;
        QRect memo;
    } cases[] = {
        {{900, 700}, {8, 40, 884, 652}}, {{400, 300}, {8, 40, 384, 252}}, {{620, 580}, {8, 40, 604, 532}}};
    for (const auto& c : cases) {
        window->resize(c.size);
        ProcessEventsUntil([&] { return window->memoLogs->geometry() == c.memo; }, 2000);
        EXPECT_EQ(window->memoLogs->geometry(), c.memo);
        EXPECT_EQ(window->btnSwaggerAuth->geometry(), QRect(36, 8, 75, 25));
        EXPECT_EQ(window->btnSwaggerApi->geometry(), QRect(140, 8, 75, 25));
        EXPECT_EQ(window->btnExit->geometry(), QRect(537, 9, 75, 25));
    }
}

TEST_F(MainWindowTest, ClosingBeforeTheTimerStartsNoServer) {
    window->show();
    window->btnExit->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(IniEntries, nullptr);
    // This outlasts the timer's 1000 ms interval, so a title still without a version shows that
    // the timer's work never began.
    ProcessEventsFor(1300);
    EXPECT_EQ(window->windowTitle(), "brenmoorDataServer");
    EXPECT_EQ(AuthServerModule, nullptr);
    EXPECT_EQ(ApiServerModule, nullptr);
    EXPECT_EQ(AppServerModule, nullptr);
}

// The timer starts the servers once; the banner reaches the log view, whose picture is kept as an
// artifact of the build.
TEST_F(MainWindowTest, TimerRenamesTheWindowAndStartsTheServers) {
    window->show();
    const QString caption =
        "brenmoorDataServer ver " + QString::fromStdString(window->exeInfoVersion->FileVersion());
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->windowTitle() == caption; }, 3000));
    EXPECT_FALSE(window->timerStartServer->isActive());
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return window->memoLogs->toPlainText().contains("Failed to start server modules: "); }, 5000));
    // After the failed start the auth and API modules are still set, while the app module was
    // never set.
    EXPECT_NE(AuthServerModule, nullptr);
    EXPECT_NE(ApiServerModule, nullptr);
    EXPECT_EQ(AppServerModule, nullptr);
    QString text = window->memoLogs->toPlainText();
    EXPECT_TRUE(text.contains("                 brenmoor Server                      "));
    EXPECT_TRUE(text.contains("Auth server module listening at"));

    // The picture goes beside the test binary, found through Linux's /proc, because TearDown
    // deletes the current folder.
    fs::path artifacts = fs::canonical("/proc/self/exe").parent_path() / "artifacts";
    fs::create_directories(artifacts);
    EXPECT_TRUE(window->grab().save(QString::fromStdString((artifacts / "main-window.png").string())));

    // Closing has to release the modules and settings even after a start that failed part of the
    // way.
    window->btnExit->click();
    EXPECT_EQ(AuthServerModule, nullptr);
    EXPECT_EQ(ApiServerModule, nullptr);
    EXPECT_EQ(IniEntries, nullptr);
}

// A secret that is set but too short: a level 2 line names it and its file, and the servers start as
// before; the window stays as it is.
TEST_F(MainWindowTest, ShortSecretIsLoggedAndTheServersStart) {
    // Replacing the fixture's file still takes effect, since the configuration is read after the
    // window is built. The temporary stream closes at the end of the statement, so the text is
    // written out before the timer can fire.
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
    window->btnExit->click();
}

// A configuration that cannot be loaded: its message is shown in the error box and not logged, no
// server starts and the timer does not fire again.
TEST_F(MainWindowTest, StartUpFailureIsShownNotLogged) {
    std::ofstream("serverconfig.json", std::ios::trunc) << R"({"url": 5})";
    QString shown;
    int boxes = 0;
    // Declared after the variables its handler captures by reference, so it is destroyed before
    // them.
    QTimer closer;
    // The error box is modal and nobody is there to dismiss it, so this handler looks for it every
    // 20 ms, notes its text and closes it.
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
    // One more timer interval passes here; a second firing would open another box and raise the
    // count to 2.
    ProcessEventsFor(1300);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(shown, "Invalid string JSON value at $.url");
    // The title already carries the version and the banner is missing, so the failure falls
    // between the renaming and the banner.
    EXPECT_TRUE(window->windowTitle().startsWith("brenmoorDataServer ver "));
    EXPECT_FALSE(window->memoLogs->toPlainText().contains("Invalid string JSON value"));
    EXPECT_FALSE(window->memoLogs->toPlainText().contains("brenmoor Server"));
    EXPECT_EQ(AuthServerModule, nullptr);
    EXPECT_TRUE(window->isVisible());
}

} // namespace
