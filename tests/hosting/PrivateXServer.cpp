/*
 * Makes sure the process has an X display by starting Xvfb as a child when DISPLAY is unset or
 * empty. The constructor forks, reads the display number from a pipe and only then sets DISPLAY;
 * the destructor stops the child and reaps it. A failed start leaves DISPLAY as it was.
 */
#include "PrivateXServer.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
bool hasDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != '\0';
}

// The display number Xvfb writes to the descriptor once it accepts connections.
std::string readDisplayNumber (int fd)
{
    std::string number;
    for (;;)
    {
        pollfd descriptor { fd, POLLIN, 0 };
        // The ten seconds run anew for each byte; a timeout or an error gives an empty string,
        // which the constructor takes as a failed start.
        if (::poll (&descriptor, 1, 10000) <= 0)
            return {};

        char c = 0;
        if (::read (fd, &c, 1) != 1)
            return {};
        if (c == '\n')
            return number;
        number += c;
    }
}
} // namespace

PrivateXServer::PrivateXServer()
{
    if (hasDisplay())
        return;

    int fds[2];
    if (::pipe (fds) != 0)
        return;

    server = ::fork();
    if (server == 0)
    {
        ::close (fds[0]);
        if (auto* null = std::fopen ("/dev/null", "w"))
        {
            ::dup2 (::fileno (null), STDOUT_FILENO);
            ::dup2 (::fileno (null), STDERR_FILENO);
        }
        const auto fd = std::to_string (fds[1]);
        ::execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
                  static_cast<char*> (nullptr));
        ::_exit (127);
    }

    ::close (fds[1]);
    // The write end is closed first, so a child that ends without writing, as with exit code 127,
    // gives end of file at once.
    const auto number = server > 0 ? readDisplayNumber (fds[0]) : std::string();
    ::close (fds[0]);

    if (number.empty())
    {
        if (server > 0)
        {
            ::kill (server, SIGTERM);
            ::waitpid (server, nullptr, 0);
        }
        server = -1;
        return;
    }

    ::setenv ("DISPLAY", (":" + number).c_str(), 1);
}

PrivateXServer::~PrivateXServer()
{
    if (server <= 0)
        return;

    ::kill (server, SIGTERM);
    ::waitpid (server, nullptr, 0);
}
