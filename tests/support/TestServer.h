#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/http/Http.Dispatcher.h"

// A dispatcher on a free port serving one base path with the given chain; it stops when it goes
// out of scope, so a failing test never leaves a listener behind. Port 0 asks for a free port;
// another port joins a listener that is already there. mayBlock false runs the chain on the I/O
// thread. It listens on the loopback address only, never on every interface of the machine.
class TTestServer {
public:
    TTestServer(const std::string& path, THttpHandler handler,
                std::vector<std::shared_ptr<IHttpServerMiddleware>> steps = {}, uint16_t port = 0,
                const THttpLimits& limits = {}, bool mayBlock = true) {
        FDispatcher.SetBaseUrl("http://localhost:" + std::to_string(port) + path);
        FDispatcher.SetMiddlewares(std::move(steps));
        FDispatcher.SetHandler(std::move(handler));
        FDispatcher.SetLimits(limits);
        FDispatcher.SetMayBlock(mayBlock);
        FDispatcher.SetListenAddress("127.0.0.1");
        FDispatcher.Start();
    }
    uint16_t Port() const { return FDispatcher.Port(); }
    THttpDispatcher& Dispatcher() { return FDispatcher; }

private:
    THttpDispatcher FDispatcher;
};
