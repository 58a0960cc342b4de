#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A small HTTP/1.1 server on 127.0.0.1 for tests: answers every request through a handler and can
// misbehave on purpose (slow bodies, dropped connections, a Content-Length that lies, no answer).
class LoopbackHttpServer
{
public:
    struct Request
    {
        std::string requestLine; // for example "GET /api/version?x=1 HTTP/1.1"
        std::string target;      // the path with its query
    };

    struct Response
    {
        int status = 200;
        std::string body;
        std::optional<long long> announcedLength; // Content-Length sent; the body's size by default
        bool withoutLength = false;               // no Content-Length: the close ends the body
        size_t chunkBytes = 0;                    // > 0: send the body in chunks of this size ...
        int chunkDelayMs = 0;                     // ... with this pause before each chunk
        std::optional<size_t> dropAfterBytes;     // close the connection after this many body bytes
        bool neverAnswer = false;                 // read the request, then stay silent until stopped
        std::string extraHeaders;                 // "Name: value\r\n" lines
    };

    using Handler = std::function<Response (const Request&)>;

    explicit LoopbackHttpServer (Handler handler);
    ~LoopbackHttpServer();

    int getPort() const noexcept { return port; }
    juce::String getBaseUrl() const;

    std::vector<Request> getRequests() const;
    // Body bytes written to clients so far, over all connections.
    size_t getBodyBytesSent() const noexcept { return bodyBytesSent.load(); }

    // A loopback port on which nothing listens (a refused connection).
    static int findUnusedPort();

private:
    void acceptLoop();
    void serve (int connection);
    bool sendAll (int connection, const char* data, size_t size);
    bool pause (int milliseconds) const;

    Handler handler;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping { false };
    std::atomic<size_t> bodyBytesSent { 0 };
    mutable std::mutex lock;
    std::vector<Request> requests;
    std::vector<std::thread> connections;
    std::thread acceptor;
};

// Polls condition until it holds or timeoutMs pass; true when it held.
bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 10000);
