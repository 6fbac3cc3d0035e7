#include "tools/dolphin/own_network.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dolphin {

namespace {

// Writes text to the file at path (one of /proc/self's maps); false if it cannot.
bool write_proc(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    const bool written =
        fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) {
        close(fd);
    }
    return written;
}

} // namespace

std::string isolate_network() {
    if (unshare(CLONE_NEWNET) != 0) {
        const std::string why = std::string("unshare: ") + std::strerror(errno);
        const std::string uid = std::to_string(getuid());
        const std::string gid = std::to_string(getgid());
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0 ||
            !write_proc("/proc/self/uid_map", uid + " " + uid + " 1\n") ||
            !write_proc("/proc/self/setgroups", "deny") ||
            !write_proc("/proc/self/gid_map", gid + " " + gid + " 1\n")) {
            return why;
        }
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", sizeof lo.ifr_name - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &lo) == 0;
    lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
    up = up && ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
    const std::string why =
        up ? "" : std::string("the loopback interface: ") + std::strerror(errno);
    if (fd >= 0) {
        close(fd);
    }
    return why;
}

} // namespace dolphin
