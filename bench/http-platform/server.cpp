// A REST server's chain in front of a handler that answers a 100-byte JSON body, for measuring the
// HTTP platform. Arguments: the port, and "quiet" (the file appender's threshold 0, so nothing is
// written) or "logged" (the default threshold 3, so every request leaves its three lines in the
// log file), or "bare" (no chain at all, the handler alone); then optionally the I/O thread count
// (0, the default: one per core) and "inline" (the default: the chain never blocks and runs on the
// I/O thread) or "pool" (the chain runs on the worker pool, as a REST server's does); then
// optionally a certificate file and its key, to serve https with them (bench/tls). Prints
// "ready <port> <io-threads> <body-bytes>" once it listens; ends on SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/Common.Logging.h"
#include "common/Common.Middleware.Logging.h"
#include "platform/http/Http.CompressMiddleware.h"
#include "platform/http/Http.CorsMiddleware.h"
#include "platform/http/Http.Dispatcher.h"
#include "platform/http/Http.Runtime.h"
#include "platform/http/Http.TlsCertificates.h"
#include "program/Log.Appenders.h"

int main(int argc, char** argv) {
    std::string mode = argc >= 3 ? argv[2] : "";
    std::string where = argc >= 5 ? argv[4] : "inline";
    if (argc < 3 || argc == 6 || argc > 7 || (mode != "quiet" && mode != "logged" && mode != "bare") ||
        (where != "inline" && where != "pool")) {
        std::fprintf(stderr,
                     "usage: %s <port> quiet|logged|bare [io-threads] [inline|pool] [certificate key]\n",
                     argv[0]);
        return 2;
    }
    const bool https = argc == 7;
    THttpRuntime::Configure(argc >= 4 ? std::stoul(argv[3]) : 0);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto logger = std::make_shared<TLogger>();
    logger->AddAppender(std::make_shared<TFileLogAppender>(mode == "logged" ? 3 : 0, "benchServer"));

    // Exactly 100 bytes.
    static const std::string body = "{\"value\":{\"message\":\"hello from the "
                                    "bench\",\"serverTime\":\"2026-01-01T00:00:00.000Z\",\"n\":12345678901}}";
    THttpDispatcher dispatcher;
    dispatcher.SetBaseUrl(std::string(https ? "https" : "http") + "://localhost:" + argv[1] +
                          "/korvl/brenmoor/api");
    if (mode != "bare")
        dispatcher.SetMiddlewares({std::make_shared<TLoggingMiddleware>(logger),
                                   std::make_shared<TCorsMiddleware>(),
                                   std::make_shared<TCompressMiddleware>()});
    dispatcher.SetMayBlock(where == "pool");
    dispatcher.SetHandler([](THttpContext& context) {
        context.Response.SetStatusCode(200);
        context.Response.SetContent(body, "application/json");
    });
    try {
        if (https) dispatcher.SetTls(std::make_shared<THttpTlsCertificates>(argv[5], argv[6]));
        dispatcher.Start();
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message().c_str());
        return 1;
    }
    std::printf("ready %u %zu %zu\n", dispatcher.Port(), THttpRuntime::Instance().IoThreadCount(),
                body.size());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    dispatcher.Stop();
    return 0;
}
