// Preloaded into a child process only: a name lookup for a name under ".test" (reserved, never on the
// network) waits as behind a name server that never answers, then fails. Other names are looked up
// as usual. The counters let the process see when such lookups start and end.
#include <dlfcn.h>
#include <netdb.h>

#include <atomic>
#include <cstring>
#include <ctime>

namespace
{
constexpr int lookupSeconds = 10;
std::atomic<int> started { 0 }, ended { 0 };
} // namespace

extern "C"
{
__attribute__ ((visibility ("default"))) int tessarySlowLookupsStarted() { return started.load(); }
__attribute__ ((visibility ("default"))) int tessarySlowLookupsEnded() { return ended.load(); }

__attribute__ ((visibility ("default"))) int getaddrinfo (const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    const auto length = node != nullptr ? std::strlen (node) : 0;
    if (length >= 5 && std::strcmp (node + length - 5, ".test") == 0)
    {
        ++started;
        timespec left { lookupSeconds, 0 };
        while (::nanosleep (&left, &left) != 0)
        {
        }
        ++ended;
        return EAI_AGAIN;
    }

    using Lookup = int (*) (const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real = reinterpret_cast<Lookup> (::dlsym (RTLD_NEXT, "getaddrinfo"));
    return real != nullptr ? real (node, service, hints, result) : EAI_FAIL;
}
}
