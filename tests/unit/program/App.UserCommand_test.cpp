#include "program/App.UserCommand.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A settings file that is not there: input that passes every check ends at it, with exit 1, before
// any database is asked.
const std::string NO_SETTINGS = "/nonexistent/bds-user-command.ini";

struct TResult {
    int Status;
    std::string Err;
};

TResult RunWith(std::vector<std::string> args, const std::string& input) {
    args.insert(args.begin(), {"--settings", NO_SETTINGS});
    std::istringstream in(input);
    std::ostringstream out, err;
    const int status = RunUserCommand(args, {in, -1}, out, err);
    return {status, err.str()};
}

TEST(UserCommand, BadNamesAndPasswordsExit2BeforeAnythingIsRead) {
    struct Case {
        std::vector<std::string> args;
        std::string input; // standard input
        std::string refusal;
    } cases[] = {
        {{"add", ""}, "pw\n", "add needs a user name"},
        {{"add", "   "}, "pw\n", "a user name of blanks only is refused"},
        {{"password", " \t "}, "pw\n", "a user name of blanks only is refused"},
        {{"add", "a\nb"}, "pw\n", "a user name with a control character is refused: \"a\\nb\""},
        {{"add", "a\x1b[1m"}, "pw\n", "\"a\\x1B[1m\""},
        {{"disable", "del\x7f"}, "", "\"del\\x7F\""},
        {{"delete", "cr\r"}, "", "\"cr\\r\""},
        {{"add", "bob", ""}, "pw\n", "an empty password is refused"},
        {{"add", "bob"}, "\n", "an empty password is refused"},
        {{"password", "bob", "-"}, "\r\nsecond line\n", "an empty password is refused"},
        {{"add", "bob"}, "", "no password on standard input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " \"" + c.args[1] + "\" with input \"" + c.input + "\"");
        const TResult result = RunWith(c.args, c.input);
        EXPECT_EQ(result.Status, EXIT_USER_BAD_INPUT);
        EXPECT_NE(result.Err.find(c.refusal), std::string::npos) << result.Err;
        EXPECT_NE(result.Err.find("Usage:"), std::string::npos) << result.Err;
    }
    // Names with blanks around or inside, and other scripts, are names like any other: they pass
    // the checks as given and the command goes on to the settings file.
    for (const std::string name : {" bob", "bob ", "b o b", "Zoë", "-dash"}) {
        SCOPED_TRACE(name);
        const TResult result = RunWith({"add", name, "pw"}, "");
        EXPECT_EQ(result.Status, 1) << result.Err;
        EXPECT_NE(result.Err.find("settings file not found"), std::string::npos) << result.Err;
    }
}

// Runs the command on a terminal of its own (a pseudo-terminal) and types the lines at it; answers
// its exit status, everything the terminal showed, and whether echo was on again afterwards.
struct TTerminalRun {
    int Status = -1;
    std::string Shown;
    bool EchoAfter = false;
};

TTerminalRun AtTerminal(const std::vector<std::string>& args, const std::vector<std::string>& lines) {
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        std::vector<std::string> all{"--settings", NO_SETTINGS};
        all.insert(all.end(), args.begin(), args.end());
        const int status = RunUserCommand(all, {std::cin, STDIN_FILENO}, std::cout, std::cerr);
        termios now{};
        tcgetattr(STDIN_FILENO, &now);
        std::cout << ((now.c_lflag & ECHO) ? "[echo on]" : "[echo off]") << std::flush;
        std::cerr << std::flush;
        _exit(status);
    }
    TTerminalRun run;
    if (child < 0) return run;
    // Reads what the terminal shows until text appears (or the child ends, or 10 s pass).
    auto readUntil = [&](const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (text.empty() || run.Shown.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[512];
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0) return; // the child has gone
            run.Shown.append(buffer, static_cast<size_t>(got));
        }
    };
    size_t prompts = 0;
    for (const auto& line : lines) {
        // Each line is typed once its prompt is shown, the way a person does.
        readUntil(prompts++ == 0 ? "Password for" : "The same again: ");
        const std::string typed = line + "\n";
        if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) break;
    }
    readUntil("");
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.EchoAfter = run.Shown.find("[echo on]") != std::string::npos;
    return run;
}

TEST(UserCommand, AtATerminalThePasswordIsAskedTwiceWithoutEcho) {
    struct Case {
        const char* name;
        std::vector<std::string> typed;
        int status;
        std::string said;
        size_t prompts;
    } cases[] = {
        // Both alike: taken, and the command goes on (to the missing settings file).
        {"the same twice", {"s3cret pw", "s3cret pw"}, 1, "settings file not found", 2},
        {"two that differ", {"s3cret pw", "s3cret pX"}, EXIT_USER_BAD_INPUT, "the two passwords differ", 2},
        {"empty", {""}, EXIT_USER_BAD_INPUT, "an empty password is refused", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TTerminalRun run = AtTerminal({"add", "bob"}, c.typed);
        EXPECT_EQ(run.Status, c.status) << run.Shown;
        EXPECT_NE(run.Shown.find(c.said), std::string::npos) << run.Shown;
        EXPECT_EQ(run.Shown.find("s3cret"), std::string::npos) << "echoed: " << run.Shown;
        EXPECT_NE(run.Shown.find("Password for \"bob\": "), std::string::npos) << run.Shown;
        EXPECT_EQ(run.Shown.find("The same again: ") != std::string::npos, c.prompts == 2) << run.Shown;
        EXPECT_TRUE(run.EchoAfter) << run.Shown;
    }
    // A password on the command line is not asked for, terminal or not.
    const TTerminalRun given = AtTerminal({"add", "bob", "pw"}, {});
    EXPECT_EQ(given.Status, 1) << given.Shown;
    EXPECT_EQ(given.Shown.find("Password for"), std::string::npos) << given.Shown;
}

} // namespace
