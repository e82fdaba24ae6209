#pragma once

// The process's exit status: a clean stop (SIGINT, SIGTERM, or the window closed), a start-up that
// failed (a server that did not start, a configuration or settings file that cannot be used), or a
// command line it does not understand.
constexpr int EXIT_CLEAN_STOP = 0;
constexpr int EXIT_STARTUP_FAILURE = 1;
constexpr int EXIT_BAD_COMMAND_LINE = 2;

// The program without a window, as a service: reads the settings, attaches the console and file
// appenders to Logger, starts the servers one second later and runs until SIGINT or SIGTERM, then
// stops them as closing the window does. SIGHUP reopens the log file. A start-up failure is written
// to standard error, stops every server already started and ends the program with
// EXIT_STARTUP_FAILURE. Returns the process's exit status; a failure before the event loop runs
// escapes to the caller.
int RunHeadless(int& argc, char** argv);
