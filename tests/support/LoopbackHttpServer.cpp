/*
 * Serves HTTP on the loopback interface for tests, with answers that can be slow, cut short,
 * wrongly sized or never sent. The constructor opens a listener and starts acceptLoop, which gives
 * each connection a thread running serve. That thread reads one request head, records it, asks the
 * handler for a response and sends it. The lock guards the recorded requests and the adding of
 * connection threads, and the stopping flag ends the waits so that the destructor can join every
 * thread.
 */
#include "LoopbackHttpServer.h"

#include "processor/Const.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace
{
// No test process asks the maker's service: every processor built in a test checks against nothing
// unless its test points the check at a loopback server.
const bool noUpdateServiceInTests = []
{
    // Runs while the program's static objects are built, so the override is in place before any
    // test starts.
    Const::overrideUpdateServiceHost (juce::String());
    return true;
}();

sockaddr_in loopbackAddress (int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    return address;
}
} // namespace

LoopbackHttpServer::LoopbackHttpServer (Handler h) : handler (std::move (h))
{
    juce::ignoreUnused (noUpdateServiceInTests);

    listener = ::socket (AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

    // Port 0 lets the system choose a free port, so servers running side by side do not collide;
    // getsockname below reads the choice back.
    auto address = loopbackAddress (0);
    if (::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || ::listen (listener, 16) != 0)
    {
        ::close (listener);
        // Without a listener no thread starts, and the destructor skips both the join and the
        // close.
        listener = -1;
        return;
    }

    socklen_t length = sizeof (address);
    ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length);
    port = ntohs (address.sin_port);
    // Started last, because the thread reads the listener at once.
    acceptor = std::thread ([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // The order matters: the flag ends the loops, and joining the acceptor first means no
    // connection can be added while the list is walked without the lock. The listener closes last,
    // since the acceptor polls it.
    stopping = true;
    if (acceptor.joinable())
        acceptor.join();
    for (auto& connection : connections)
        connection.join();
    if (listener >= 0)
        ::close (listener);
}

juce::String LoopbackHttpServer::getBaseUrl() const
{
    return "http://127.0.0.1:" + juce::String (port);
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::getRequests() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return requests;
}

// The port is released before returning, so nothing of this process listens there, but another
// program could take it later.
int LoopbackHttpServer::findUnusedPort()
{
    const int probe = ::socket (AF_INET, SOCK_STREAM, 0);
    auto address = loopbackAddress (0);
    ::bind (probe, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    socklen_t length = sizeof (address);
    ::getsockname (probe, reinterpret_cast<sockaddr*> (&address), &length);
    ::close (probe);
    return ntohs (address.sin_port);
}

void LoopbackHttpServer::acceptLoop()
{
    while (! stopping)
    {
        pollfd waiting { listener, POLLIN, 0 };
        // The short timeout lets the loop notice stopping even if nobody connects.
        if (::poll (&waiting, 1, 20) <= 0)
            continue;

        const int connection = ::accept (listener, nullptr, nullptr);
        if (connection < 0)
            continue;

        const std::lock_guard<std::mutex> guard (lock);
        connections.emplace_back ([this, connection] { serve (connection); });
    }
}

// Sleeps in steps of 5 ms so that a long delay does not hold up the destructor; returns false once
// the server is stopping.
bool LoopbackHttpServer::pause (int milliseconds) const
{
    for (int waited = 0; waited < milliseconds; waited += 5)
    {
        if (stopping)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return ! stopping;
}

bool LoopbackHttpServer::sendAll (int connection, const char* data, size_t size)
{
    while (size > 0)
    {
        // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // has gone into an error instead of a SIGPIPE that would end the test process.
        const auto sent = ::send (connection, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= (size_t) sent;
    }
    return true;
}

void LoopbackHttpServer::serve (int connection)
{
    std::string head;
    char buffer[4096];

    // Reads up to the blank line that ends the head; a request body is not waited for. The size
    // limit stops a head that never ends.
    while (head.find ("\r\n\r\n") == std::string::npos && head.size() < 65536 && ! stopping)
    {
        pollfd waiting { connection, POLLIN, 0 };
        if (::poll (&waiting, 1, 20) <= 0)
            continue;
        const auto received = ::recv (connection, buffer, sizeof (buffer), 0);
        if (received <= 0)
            break;
        head.append (buffer, (size_t) received);
    }

    Request request;
    request.requestLine = head.substr (0, head.find ("\r\n"));
    const auto firstSpace = request.requestLine.find (' ');
    const auto secondSpace = request.requestLine.find (' ', firstSpace + 1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4.
    // With either space missing it is left unset.
    if (firstSpace != std::string::npos && secondSpace != std::string::npos)
        request.target = request.requestLine.substr (firstSpace + 1, secondSpace - firstSpace - 1);

    {
        // Recorded before the handler runs, so a request that is never answered still shows in
        // getRequests. The lock is released first, so a handler may call getRequests itself.
        const std::lock_guard<std::mutex> guard (lock);
        requests.push_back (request);
    }

    const auto response = handler (request);

    if (response.neverAnswer)
    {
        while (pause (20)) {}
        ::close (connection);
        return;
    }

    // The announced length may differ from the body on purpose, to play a server that promises
    // more or less than it sends.
    const auto length = response.announcedLength.value_or ((long long) response.body.size());
    std::string header = "HTTP/1.1 " + std::to_string (response.status) + " Status\r\n"
                         + (response.withoutLength ? std::string() : "Content-Length: " + std::to_string (length) + "\r\n")
                         + "Connection: close\r\n" + response.extraHeaders + "\r\n";

    bool open = sendAll (connection, header.data(), header.size());
    const auto limit = std::min (response.body.size(), response.dropAfterBytes.value_or (response.body.size()));
    // Without a chunk size the whole body goes in one piece. A body of 10 bytes dropped after 6,
    // in chunks of 4, is sent as 4 and then 2.
    const auto chunk = response.chunkBytes > 0 ? response.chunkBytes : std::max<size_t> (limit, 1);

    for (size_t offset = 0; open && offset < limit; offset += chunk)
    {
        // The delay comes before each chunk, including the first, so the header arrives ahead of
        // the body.
        if (response.chunkDelayMs > 0 && ! pause (response.chunkDelayMs))
            break;
        const auto size = std::min (chunk, limit - offset);
        open = sendAll (connection, response.body.data() + offset, size);
        if (open)
            bodyBytesSent += size;
    }

    ::shutdown (connection, SHUT_WR);
    ::close (connection);
}

// Checks the condition before the clock, so one that already holds succeeds even with a timeout of
// 0.
bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (5);
    }
    return true;
}
