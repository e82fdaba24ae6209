#pragma once

// The program without a window, as a service: reads the settings, attaches the console and file
// appenders to Logger, starts the servers one second later and runs until SIGINT or SIGTERM, then
// stops them as closing the window does. A start-up failure is written to standard error and ends the
// program with a non-zero status. Returns the process's exit status; a failure before the event loop
// runs escapes to the caller.
int RunHeadless(int& argc, char** argv);
