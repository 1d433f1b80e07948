// What the network tests share: a network namespace of the process's own, an emulated device whose time
// server is on that loopback, and the messages the code logs.
#pragma once

#include "emuroot.h"
#include "messagecapture.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace NetFixture {

// One ioctl on an interface of the namespace ("lo", or an address label such as "lo:ntp").
inline bool interfaceRequest(const char *name, unsigned long request, ifreq &data)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::strncpy(data.ifr_name, name, IFNAMSIZ - 1);
    const bool done = fd >= 0 && ioctl(fd, request, &data) == 0;
    if (!done)
        std::perror(name);
    if (fd >= 0)
        close(fd);
    return done;
}

inline bool setInterfaceUp(const char *name, bool up)
{
    ifreq flags{};
    if (!interfaceRequest(name, SIOCGIFFLAGS, flags))
        return false;
    flags.ifr_flags = short(up ? (flags.ifr_flags | IFF_UP) : (flags.ifr_flags & ~IFF_UP));
    return interfaceRequest(name, SIOCSIFFLAGS, flags);
}

// A host address of its own on the loopback: taken away, it leaves no route to it, as a network that is gone.
constexpr char ServerAlias[] = "lo:ntp";
inline bool addServerAddress(const char *address)
{
    ifreq request{};
    auto *in = reinterpret_cast<sockaddr_in *>(&request.ifr_addr);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = inet_addr(address);
    if (!interfaceRequest(ServerAlias, SIOCSIFADDR, request))
        return false;
    in->sin_addr.s_addr = INADDR_NONE;
    return interfaceRequest(ServerAlias, SIOCSIFNETMASK, request) && setInterfaceUp(ServerAlias, true);
}
inline bool removeServerAddress()
{
    return setInterfaceUp(ServerAlias, false);
}

// Servers and client meet on a loopback of the test's own, never on the host's network.
inline bool enterOwnNetwork()
{
    if (unshare(CLONE_NEWNET) != 0) {
        std::perror("unshare(CLONE_NEWNET)");
        return false;
    }
    return setInterfaceUp("lo", true);
}

// Whatever the code logs, in order, while a MessageCapture into it lives.
inline QStringList messages;

// A fresh device whose deployment names the time server and whose RTC runs at an offset.
inline std::unique_ptr<EmuRoot> deviceWithTimeServer(const std::string &address, long rtcOffset)
{
    auto root = std::make_unique<EmuRoot>();
    root->writeFile("/etc/noteva-test/defaults.ini", "[defaults]\nNtpServer=" + address + "\n");
    root->setRtcOffset(rtcOffset);
    return root;
}

// Times of day compared across midnight.
inline int secondsApart(const QTime &a, const QTime &b)
{
    const int d = qAbs(a.secsTo(b));
    return qMin(d, 86400 - d);
}

template <typename Test>
int run(int argc, char *argv[])
{
    // Before any thread exists: a namespace entered later would hold only the calling thread.
    if (!enterOwnNetwork())
        return 1;
    QCoreApplication app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace NetFixture
