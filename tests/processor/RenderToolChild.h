#pragma once

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace RenderToolChild
{
struct ToolRun
{
    bool started = false, timedOut = false;
    int exitCode = -1, signal = 0;
    juce::String output;
};

// The built render tool as a child process with a time limit and an address-space limit, so a tool
// that crashes, spins or allocates without bound fails the row instead of ending the test program.
// Started here, with these variables added to its environment; finishRenderTool waits for it.
// With a file-size limit (above the size of its own log), every file it writes is cut there as on
// a full disk: a write past it fails with EFBIG, SIGXFSZ ignored.
inline ::pid_t startRenderTool (juce::StringArray args, juce::int64 addressLimit, const juce::StringArray& environment = {},
                                juce::int64 fileSizeLimit = 0)
{
    const auto tool = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                          .getParentDirectory().getSiblingFile ("tools").getChildFile ("tessary-render");
    const auto log = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("render-tool.log");
    args.insert (0, tool.getFullPathName());

#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer reserves terabytes of address space when a program starts, so a child
    // under an address-space limit cannot start at all. Its allocator bound stands in for the limit.
    addressLimit = 0;
    std::string asanOptions = "ASAN_OPTIONS=max_allocation_size_mb=4096";
    if (const auto* inherited = ::getenv ("ASAN_OPTIONS"))
        asanOptions += std::string (":") + inherited;
#endif

    // Everything the child uses is made before the fork: between fork and exec only plain system calls.
    std::vector<std::string> argStrings, envStrings;
    for (const auto& arg : args)
        argStrings.emplace_back (arg.toStdString());
    for (auto** entry = environ; *entry != nullptr; ++entry)
        envStrings.emplace_back (*entry);
    for (const auto& entry : environment)
        envStrings.emplace_back (entry.toStdString());
#if defined(__SANITIZE_ADDRESS__)
    envStrings.push_back (asanOptions);
#endif
    std::vector<char*> argv, envp;
    for (auto& arg : argStrings)
        argv.push_back (arg.data());
    argv.push_back (nullptr);
    for (auto& entry : envStrings)
        envp.push_back (entry.data());
    envp.push_back (nullptr);
    const auto logPath = log.getFullPathName().toStdString();
    const rlimit limit { (rlim_t) addressLimit, (rlim_t) addressLimit };
    const rlimit sizeLimit { (rlim_t) fileSizeLimit, (rlim_t) fileSizeLimit };
    const rlimit noCore { 0, 0 };

    const auto child = ::fork();
    if (child == 0)
    {
        const auto fd = ::open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::dup2 (fd, 1) < 0 || ::dup2 (fd, 2) < 0)
            ::_exit (126);
        if (addressLimit > 0 && ::setrlimit (RLIMIT_AS, &limit) != 0)
            ::_exit (126);
        if (fileSizeLimit > 0 && (::signal (SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit (RLIMIT_FSIZE, &sizeLimit) != 0))
            ::_exit (126);
        // A row that ends it by SIGQUIT leaves no core file.
        if (::setrlimit (RLIMIT_CORE, &noCore) != 0)
            ::_exit (126);
        // As from a terminal, whatever the test program was started with: SIGINT, SIGTERM, SIGHUP
        // and SIGQUIT end it.
        sigset_t none;
        sigemptyset (&none);
        ::sigprocmask (SIG_SETMASK, &none, nullptr);
        for (const auto signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
            ::signal (signal, SIG_DFL);
        ::execve (argv[0], argv.data(), envp.data());
        ::_exit (127);
    }
    return child;
}

inline ToolRun finishRenderTool (::pid_t child)
{
    ToolRun run;
    if (child <= 0)
        return run;
    run.started = true;

    // Long enough for a short render on a slow, busy machine; a refusal takes a fraction of it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    int status = 0;
    while (::waitpid (child, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            run.timedOut = true;
            ::kill (child, SIGKILL);
            ::waitpid (child, &status, 0);
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    if (WIFEXITED (status))
        run.exitCode = WEXITSTATUS (status);
    else if (WIFSIGNALED (status))
        run.signal = WTERMSIG (status);
    const auto log = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("render-tool.log");
    run.output = log.loadFileAsString();
    log.deleteFile();
    return run;
}

inline ToolRun runRenderTool (juce::StringArray args, juce::int64 addressLimit, const juce::StringArray& environment = {},
                              juce::int64 fileSizeLimit = 0)
{
    return finishRenderTool (startRenderTool (std::move (args), addressLimit, environment, fileSizeLimit));
}

// The 4 GiB address-space limit the render-tool rows run under: above any render they make, below
// what an allocation at a 32-bit chunk's declared length needs on top of the tool itself.
constexpr juce::int64 addressLimit = (juce::int64) 4 << 30;
} // namespace RenderToolChild
